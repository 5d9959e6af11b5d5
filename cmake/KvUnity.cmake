# Files that cannot share a unity batch: a name in an anonymous namespace, a constant or a
# system header that another file of the same target also defines, or a check of what one
# header brings in alone. Each is compiled alone.
# The tests give their file-scope names a word of their own file and take a helper that two
# of them need from a header of the tests, so that of them only a header check is listed.
# Paths are relative to the source root; the property is set in the folder whose CMakeLists
# adds the file (modules/<name> or apps/<name>), and in fuzz/, whose targets compile some of
# the programs' and modules' files in.
function(kv_unity_skip)
  foreach(f ${ARGN})
    string(REGEX MATCH "^(modules|apps|bench|fuzz)(/[^/]+)?" owner "${f}")
    if(owner MATCHES "^(bench|fuzz)")
      string(REGEX MATCH "^(bench|fuzz)" owner "${f}")
    endif()
    set(dirs ${CMAKE_SOURCE_DIR}/${owner})
    if(KV_FUZZ AND EXISTS ${CMAKE_SOURCE_DIR}/fuzz/CMakeLists.txt AND NOT owner STREQUAL "fuzz")
      list(APPEND dirs ${CMAKE_SOURCE_DIR}/fuzz)
    endif()
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${f} DIRECTORY ${dirs}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

kv_unity_skip(
  apps/kv_editor/canvas/scene_marks_drawing.cpp
  apps/kv_editor/lua/script_checker.cpp
  apps/kv_editor/panels/proxy_raw_recorder_panel.cpp
  apps/kv_editor/panels/replay_player_panel.cpp
  apps/kv_editor/panels/status_bar_draw.cpp
  apps/kv_editor/panels/timing_panel.cpp
  apps/kv_editor/panels/toast_overlay.cpp
  apps/kv_editor/platform/click_count.cpp
  apps/kv_editor/platform/gfx.cpp
  apps/kv_editor/platform/tests/server_events.cpp
  apps/kv_editor/settings/event_recorder_settings.cpp
  apps/kv_editor/settings/gateway_settings_file.cpp
  apps/kv_editor/shell/tests/editor_shell_header_check.cpp
  apps/kv_editor/timeline/curve_editor.cpp
  apps/kv_editor/timeline/dope_sheet.cpp
  apps/kv_editor/tools/placement_tools.cpp
  apps/kv_editor/tools/select_tool.cpp
  apps/kv_editor/widgets/code_editor/code_editor_colorize.cpp
  apps/kv_headless/src/scenario.cpp
  modules/devices/src/commands/scan_commands.cpp
  modules/network/src/serial_speed.cpp
  modules/simulation/src/raycast/beam_geometry.cpp
  modules/simulation/src/raycast/echo_model.cpp
)

# The libraries' batches hold sixteen files: a library's files include much the same headers, which
# a batch of sixteen parses half as often (about a fifth of the editor layers' compiling). The
# test programs keep batches of eight, whose files each bring headers of their own.
function(kv_batch_libraries dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      set_target_properties(${t} PROPERTIES UNITY_BUILD_BATCH_SIZE 16)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    kv_batch_libraries(${sub})
  endforeach()
endfunction()
kv_batch_libraries(${CMAKE_SOURCE_DIR})

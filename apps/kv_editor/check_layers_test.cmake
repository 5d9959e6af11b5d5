# The include-graph check run on small trees in a scratch folder: a clean tree passes, and an
# include of a higher layer fails with its file, line and both layers named.
#
#   cmake -DCHECK=<check_layers.cmake> -DWORK=<scratch folder> -P check_layers_test.cmake
cmake_minimum_required(VERSION 3.25)

set(order "platform,ui,settings,services,runtime,view_models,canvas,widgets,tools,panels,shell")
set(failures "")

function(write_tree root)
  file(REMOVE_RECURSE "${root}")
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args path text)
    file(WRITE "${root}/${path}" "${text}")
  endwhile()
endfunction()

# Runs the check on `root`; sets <prefix>_rc and <prefix>_out.
function(run_check root prefix)
  file(REMOVE "${root}.stamp")
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DLAYERS=${order}
                          -DGUI_FREE=runtime,view_models -DSTAMP=${root}.stamp -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${prefix}_rc "${rc}" PARENT_SCOPE)
  set(${prefix}_out "${out}" PARENT_SCOPE)
endfunction()

# Fixture texts hold no semicolon: the tree is written from one list of path and text pairs.
macro(fail text)
  string(APPEND failures "${text}\n")
endmacro()

# Downward and same-layer includes, a nested folder of its layer, a test of its own layer, a
# folder that is no layer and an include path that is no layer, the GUI stack above the
# windowless layers: all allowed.
set(clean "${WORK}/clean")
write_tree("${clean}"
  "shell/editor_shell.h" "#pragma once\n#include \"panels/about_dialog.h\"\n#include <imgui.h>\n"
  "panels/about_dialog.h" "#pragma once\n#include \"ui/theme.h\"\n#include \"kv/update/x.h\"\n"
  "panels/tests/about_test.cpp" "#include \"panels/about_dialog.h\"\n#include \"services/s.h\"\n"
  "widgets/code_editor/buffer.cpp" "#include \"widgets/code_editor/buffer.h\"\n#include \"ui/theme.h\"\n"
  "widgets/code_editor/buffer.h" "#pragma once\n"
  "ui/theme.h" "#pragma once\n// #include \"shell/editor_shell.h\" would point up\n"
  "services/s.h" "#pragma once\n#include \"settings/prefs.h\"\n#include \"platform/window.h\"\n"
  "settings/prefs.h" "#pragma once\n"
  "platform/window.h" "#pragma once\n#include <SDL.h>\n"
  "runtime/editor_runtime.h" "#pragma once\n#include \"services/s.h\"\n#include <asio/io_context.hpp>\n"
  "view_models/connection_view_model.cpp" "#include \"runtime/editor_runtime.h\"\n#include <fmt/format.h>\n"
  "window_tests/harness.cpp" "#include \"shell/editor_shell.h\"\n"
  "lua/annotations.cpp" "#include \"shell/editor_shell.h\"\n"
  "platform/tests/window_test.cpp" "#include \"window_fixture.h\"\n#include \"../window.h\"\n"
  "platform/tests/window_fixture.h" "#pragma once\n#include \"../../../outside.h\"\n")
run_check("${clean}" clean)
if(NOT clean_rc EQUAL 0)
  fail("a tree without upward includes was refused:\n${clean_out}")
endif()
if(NOT EXISTS "${clean}.stamp")
  fail("a passing check left no stamp")
endif()

# Upward includes: a panel's test reaching the shell, a nested widgets folder reaching panels
# with spaces inside the directive, the same upward header twice in one file, settings
# reaching services (the two share a line in the drawing; the build orders settings first) and
# a path relative to the file that climbs into a higher layer.
set(upward "${WORK}/upward")
write_tree("${upward}"
  "panels/tests/about_test.cpp"
  "#include \"panels/about_dialog.h\"\n\n#include \"shell/editor_actions.h\"\n"
  "panels/about_dialog.h" "#pragma once\n"
  "widgets/code_editor/buffer.cpp" "// buffer\n  #  include \"panels/about_dialog.h\"\n"
  "view_models/viewport.h"
  "#pragma once\n#include \"canvas/camera.h\"\nint a = 0\n#include \"canvas/camera.h\"\n"
  "settings/prefs.cpp" "#include \"settings/prefs.h\"\n#include \"services/recent_files.h\"\n"
  "platform/tests/window_test.cpp"
  "#include \"window_fixture.h\"\n#include \"./window_fixture.h\"\n#include \"../../settings/tests/support.h\"\n")
run_check("${upward}" upward)
if(upward_rc EQUAL 0)
  fail("a tree with upward includes passed:\n${upward_out}")
endif()
if(EXISTS "${upward}.stamp")
  fail("a failing check left a stamp")
endif()
foreach(
  line
  "panels/tests/about_test.cpp:3: panels includes shell, a higher layer: #include \"shell/editor_actions.h\""
  "widgets/code_editor/buffer.cpp:2: widgets includes panels, a higher layer: #  include \"panels/about_dialog.h\""
  "view_models/viewport.h:2: view_models includes canvas, a higher layer: #include \"canvas/camera.h\""
  "view_models/viewport.h:4: view_models includes canvas, a higher layer: #include \"canvas/camera.h\""
  "settings/prefs.cpp:2: settings includes services, a higher layer: #include \"services/recent_files.h\""
  "platform/tests/window_test.cpp:3: platform includes settings, a higher layer: #include \"../../settings/tests/support.h\""
  "6 include(s) point up")
  string(FIND "${upward_out}" "${line}" at)
  if(at EQUAL -1)
    fail("the refusal does not say: ${line}\n${upward_out}")
  endif()
endforeach()

# The windowless layers including the GUI stack, in quotes or angle brackets, from a source or
# one of its tests.
set(gui "${WORK}/gui")
write_tree("${gui}"
  "runtime/editor_runtime.cpp" "#include \"runtime/editor_runtime.h\"\n#include <SDL.h>\n"
  "runtime/editor_runtime.h" "#pragma once\n"
  "runtime/tests/runtime_test.cpp" "#include \"imgui_internal.h\"\n"
  "view_models/connection_view_model.cpp" "#include \"runtime/editor_runtime.h\"\n#include <imgui.h>\n")
run_check("${gui}" gui)
if(gui_rc EQUAL 0)
  fail("windowless layers including the GUI stack passed:\n${gui_out}")
endif()
foreach(
  line
  "runtime/editor_runtime.cpp: runtime includes the GUI header SDL.h"
  "runtime/tests/runtime_test.cpp: runtime includes the GUI header imgui_internal.h"
  "view_models/connection_view_model.cpp: view_models includes the GUI header imgui.h"
  "3 GUI include(s) in a windowless layer")
  string(FIND "${gui_out}" "${line}" at)
  if(at EQUAL -1)
    fail("the refusal does not say: ${line}\n${gui_out}")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "the include-graph check refuses upward and GUI includes and passes a clean tree")

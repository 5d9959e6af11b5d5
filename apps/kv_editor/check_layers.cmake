# The editor's include-graph check: every layer folder shares one include root, so a static
# library cannot stop a file from including a header of a layer above its own (the link would
# only fail once a symbol is used, or never, for an inline one). This refuses such an include.
#
#   cmake -DROOT=<apps/kv_editor> -DLAYERS=<lowest,...,highest> [-DGUI_FREE=<layer,...>]
#         [-DSTAMP=<file>] -P check_layers.cmake
#
# A file of folder <layer> (its tests/ and nested folders included: widgets/code_editor is
# widgets) may include "<other>/..." only when <other> is <layer> or comes before it in LAYERS;
# a path relative to the file ("../../<other>/...") counts as the layer it leads to.
# Each refused include is named with its file, line and both layers; the script then fails. A
# folder that is not a layer (window_tests, shaders) is not checked, and an include whose first
# path element is not a layer (kv/..., imgui.h) is not a layer include.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT OR NOT DEFINED LAYERS)
  message(FATAL_ERROR "check_layers.cmake: ROOT and LAYERS are required")
endif()
string(REPLACE "," ";" layer_list "${LAYERS}")

set(rank 0)
foreach(layer IN LISTS layer_list)
  set(rank_of_${layer} ${rank})
  math(EXPR rank "${rank} + 1")
endforeach()

set(include_regex "(^|\n)[ \t]*#[ \t]*include[ \t]*\"([^\"\n]*)\"")
set(refusals "")
set(refusal_count 0)
foreach(layer IN LISTS layer_list)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${ROOT}" "${ROOT}/${layer}/*.h"
       "${ROOT}/${layer}/*.cpp")
  list(SORT files)
  foreach(file IN LISTS files)
    file(READ "${ROOT}/${file}" content)
    string(REGEX MATCHALL "${include_regex}" includes "${content}")
    # Where the search for the next include's line starts: a header included twice is named
    # at each of its lines.
    set(offset 0)
    set(line 1)
    foreach(include IN LISTS includes)
      string(REGEX MATCH "${include_regex}" unused "${include}")
      set(path "${CMAKE_MATCH_2}")
      # A path that starts at the including file's folder is resolved from there; any other
      # names its layer first (or, without a folder, is a file of the including folder).
      if(path MATCHES "^\\.\\.?/")
        get_filename_component(folder "${ROOT}/${file}" DIRECTORY)
        cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY "${folder}" NORMALIZE OUTPUT_VARIABLE path)
        cmake_path(RELATIVE_PATH path BASE_DIRECTORY "${ROOT}")
      endif()
      set(target "")
      if(path MATCHES "^([A-Za-z0-9_]+)/")
        set(target "${CMAKE_MATCH_1}")
      endif()
      if(NOT DEFINED rank_of_${target} OR NOT rank_of_${target} GREATER rank_of_${layer})
        continue()
      endif()
      string(REGEX REPLACE "^\n" "" directive "${include}")
      string(SUBSTRING "${content}" ${offset} -1 rest)
      string(FIND "${rest}" "${directive}" at)
      string(SUBSTRING "${rest}" 0 ${at} before)
      string(REGEX MATCHALL "\n" newlines "${before}")
      list(LENGTH newlines newline_count)
      math(EXPR line "${line} + ${newline_count}")
      string(LENGTH "${directive}" directive_length)
      math(EXPR offset "${offset} + ${at} + ${directive_length}")
      string(STRIP "${directive}" directive)
      string(APPEND refusals
             "  ${file}:${line}: ${layer} includes ${target}, a higher layer: ${directive}\n")
      math(EXPR refusal_count "${refusal_count} + 1")
    endforeach()
  endforeach()
endforeach()

# The layers named in GUI_FREE (the runtime, the windowless editor, and the view models the
# panels draw) include no header of the GUI stack, directly, whether in quotes or angle brackets.
set(gui_refusals "")
set(gui_refusal_count 0)
if(DEFINED GUI_FREE)
  string(REPLACE "," ";" gui_free_list "${GUI_FREE}")
  set(gui_regex "(^|\n)[ \t]*#[ \t]*include[ \t]*[<\"]((imgui|SDL)[^>\"\n]*)[>\"]")
  foreach(layer IN LISTS gui_free_list)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${ROOT}" "${ROOT}/${layer}/*.h"
         "${ROOT}/${layer}/*.cpp")
    list(SORT files)
    foreach(file IN LISTS files)
      file(READ "${ROOT}/${file}" content)
      string(REGEX MATCHALL "${gui_regex}" includes "${content}")
      foreach(include IN LISTS includes)
        string(REGEX MATCH "${gui_regex}" unused "${include}")
        string(APPEND gui_refusals "  ${file}: ${layer} includes the GUI header ${CMAKE_MATCH_2}\n")
        math(EXPR gui_refusal_count "${gui_refusal_count} + 1")
      endforeach()
    endforeach()
  endforeach()
endif()

if(refusal_count GREATER 0 OR gui_refusal_count GREATER 0)
  string(REPLACE ";" " < " order "${layer_list}")
  set(report "")
  if(refusal_count GREATER 0)
    string(APPEND report
           "${refusal_count} include(s) point up the editor's layers (${order}):\n${refusals}"
           "Move the shared type down to the lower layer instead.\n")
  endif()
  if(gui_refusal_count GREATER 0)
    string(APPEND report
           "${gui_refusal_count} GUI include(s) in a windowless layer (${GUI_FREE}):\n"
           "${gui_refusals}Hand the GUI's part to it through its hooks instead.\n")
  endif()
  message(FATAL_ERROR "${report}")
endif()
if(DEFINED STAMP)
  file(TOUCH "${STAMP}")
endif()

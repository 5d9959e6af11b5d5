# Runs a leak-check program under LeakSanitizer with the given options and passes when the one
# leak it has, its library constructor's block of BYTES bytes, is reported: a failing exit, the
# report naming the constructor, and nothing else leaked (what the loader keeps is suppressed).
#
#   cmake -DPROGRAM=<program> -DOPTIONS=<LSAN_OPTIONS> -DBYTES=<n> -P leak_reported.cmake
cmake_minimum_required(VERSION 3.25)

set(ENV{LSAN_OPTIONS} "${OPTIONS}")
if(DEFINED ENV{ASAN_OPTIONS} AND NOT "$ENV{ASAN_OPTIONS}" STREQUAL "")
  set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:detect_leaks=1")
else()
  set(ENV{ASAN_OPTIONS} "detect_leaks=1")
endif()
execute_process(COMMAND "${PROGRAM}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)

set(failures "")
if(rc EQUAL 0)
  string(APPEND failures "the program exited 0: no leak was reported\n")
endif()
foreach(text "ERROR: LeakSanitizer: detected memory leaks"
             "Direct leak of ${BYTES} byte(s) in 1 object(s) allocated from:"
             "leak_in_constructor()"
             "SUMMARY: AddressSanitizer: ${BYTES} byte(s) leaked in 1 allocation(s).")
  string(FIND "${out}" "${text}" at)
  if(at EQUAL -1)
    string(APPEND failures "missing from the output: ${text}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${PROGRAM} (exit ${rc}):\n${failures}--- output ---\n${out}")
endif()
message(STATUS "${PROGRAM}: its constructor's ${BYTES}-byte leak was reported")

# kv_add_test_suites(<target> [TIMEOUT_PER_TEST <seconds>])
#
# Registers one ctest test per GoogleTest suite of <target> (run as --gtest_filter=<suite>.*),
# listed when ctest starts, so a rebuilt binary is listed again. A sanitised test binary spends
# seconds starting up (registering and later scanning its globals); one process per case paid
# that a thousand times over, more than most cases take to run. Every case still runs, each
# suite's cases one after another in one process, as running the binary itself does.
#
# A suite's timeout is TIMEOUT_PER_TEST (default 300) times its number of cases, and its cost is
# that number, so the long suites start first when the run has no timings of its own yet. The
# default is that generous because a case that starts a sanitised program has taken two minutes
# on a machine loaded far past its cores; a hung case still ends, only later.
function(kv_add_test_suites target)
  cmake_parse_arguments(KV "" "TIMEOUT_PER_TEST" "" ${ARGN})
  if(NOT KV_TIMEOUT_PER_TEST)
    set(KV_TIMEOUT_PER_TEST 300)
  endif()
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
  set(script "${CMAKE_SOURCE_DIR}/cmake/KvTestSuitesList.cmake")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT
"set(KV_SUITES_EXE [==[$<TARGET_FILE:${target}>]==])
set(KV_SUITES_LIST [==[${base}_tests.cmake]==])
set(KV_SUITES_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(KV_SUITES_TIMEOUT_PER_TEST ${KV_TIMEOUT_PER_TEST})
include([==[${script}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

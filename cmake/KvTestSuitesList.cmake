# Run by ctest through the include file kv_add_test_suites() writes: lists the binary's suites
# (again only when the binary is newer than the last list) and registers one test for each.
if(NOT EXISTS "${KV_SUITES_EXE}")
  add_test("${KV_SUITES_EXE}_NOT_BUILT" "${KV_SUITES_EXE}_NOT_BUILT")
  return()
endif()

if(NOT EXISTS "${KV_SUITES_LIST}" OR "${KV_SUITES_EXE}" IS_NEWER_THAN "${KV_SUITES_LIST}")
  execute_process(COMMAND "${KV_SUITES_EXE}" --gtest_list_tests
                  WORKING_DIRECTORY "${KV_SUITES_DIR}"
                  TIMEOUT 60
                  OUTPUT_VARIABLE listing
                  ERROR_VARIABLE listing_errors
                  RESULT_VARIABLE listing_result)
  if(NOT listing_result EQUAL 0)
    message(FATAL_ERROR "could not list the tests of ${KV_SUITES_EXE} (${listing_result}):\n"
                        "${listing}\n${listing_errors}")
  endif()

  # A suite line has no indent and ends in a dot, perhaps followed by "  # TypeParam = ...";
  # a case line is indented. Disabled suites and cases are left to GoogleTest, which skips them.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #]+)\\.( +#.*)?$")
      set(suite "${CMAKE_MATCH_1}")
      if(suite MATCHES "^DISABLED_|/DISABLED_")
        set(suite "")
      endif()
    elseif(suite AND line MATCHES "^  ([^ ]+)")
      if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
        if(NOT DEFINED count_${suite})
          list(APPEND suites "${suite}")
          set(count_${suite} 0)
        endif()
        math(EXPR count_${suite} "${count_${suite}} + 1")
      endif()
    endif()
  endforeach()

  set(content "")
  foreach(suite IN LISTS suites)
    math(EXPR timeout "${count_${suite}} * ${KV_SUITES_TIMEOUT_PER_TEST}")
    string(APPEND content
           "add_test([==[${suite}]==] [==[${KV_SUITES_EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
           "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY "
           "[==[${KV_SUITES_DIR}]==] TIMEOUT ${timeout} COST ${count_${suite}})\n")
  endforeach()
  file(WRITE "${KV_SUITES_LIST}" "${content}")
endif()

include("${KV_SUITES_LIST}")

# kv_module(<name> [DEPS <targets>...] [TEST_DEPS <targets>...])
#
# Makes the library kv_<name> from modules/<name>/src (recursively) with public headers in
# modules/<name>/include, and, when tests are on, kv_<name>_tests from modules/<name>/tests.
# Sources are globbed with CONFIGURE_DEPENDS so a new file is picked up by the next build.
function(kv_module name)
  cmake_parse_arguments(KV "" "" "DEPS;TEST_DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/src/*.cpp)
  if(NOT srcs)
    # A module whose sources have not landed yet still gives a real library to link.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/kv_${name}_empty.cpp)
    file(WRITE ${stub} "// no sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(kv_${name} STATIC ${srcs})
  target_include_directories(kv_${name} PUBLIC ${dir}/include PRIVATE ${dir}/src)
  target_link_libraries(kv_${name} PUBLIC ${KV_DEPS} PRIVATE kv_warnings)

  if(KV_BUILD_TESTS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
    if(tests)
      add_executable(kv_${name}_tests ${tests})
      target_include_directories(kv_${name}_tests PRIVATE ${dir}/tests)
      target_link_libraries(kv_${name}_tests PRIVATE kv_${name} ${KV_TEST_DEPS}
                            GTest::gtest GTest::gmock GTest::gtest_main kv_warnings)
      kv_add_test_suites(kv_${name}_tests)
    endif()
  endif()
endfunction()

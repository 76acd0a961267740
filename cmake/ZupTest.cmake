find_package(GTest REQUIRED)
include(GoogleTest)

# zup_add_test(NAME name SOURCES a.cpp ... LIBS lib ...)
# One GoogleTest executable per test folder; every test case becomes its own CTest entry.
# LIBS names the folder's own target and the test helpers it needs: nothing else of the
# library, so that a call across a wall fails to link.
function(zup_add_test)
  cmake_parse_arguments(ZT "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${ZT_NAME} ${ZT_SOURCES})
  target_link_libraries(${ZT_NAME} PRIVATE ${ZT_LIBS} zup_test_sanitizer GTest::gmock
                        zup_test_main)
  # Tests find the build products (the plug-in, zup-host) and the sources (examples) here.
  target_compile_definitions(${ZT_NAME} PRIVATE ZUP_TEST_BUILD_DIR="${CMAKE_BINARY_DIR}"
                             ZUP_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # Listing the tests starts the program, under Wine too: give it time on a busy machine.
  gtest_discover_tests(${ZT_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

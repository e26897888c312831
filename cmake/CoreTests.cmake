# GoogleTest tests of the plain C++ core: tests/<subpackage>/*_test.cpp, one executable
# (core_tests in the build directory) that `make test` runs before the Python suite.
find_package(GTest REQUIRED)
file(GLOB SRC_CORE_TEST_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/*/*_test.cpp")
add_executable(core_tests ${SRC_CORE_TEST_SOURCES})
target_link_libraries(core_tests PRIVATE src_core GTest::gtest_main)
src_warnings(core_tests)
set_target_properties(core_tests PROPERTIES
  BUILD_RPATH "${SRC_PACKAGE_DIR}"
  RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}")

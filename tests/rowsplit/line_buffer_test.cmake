# The quoting writer of rowsplit's lines, compiled in, against the library's writer. It needs the
# library alone, so the builds that test the scanner variants without the programs build it too.
add_executable(rowsplit_line_buffer_test ${CMAKE_CURRENT_LIST_DIR}/line_buffer_test.cpp
  ${PROJECT_SOURCE_DIR}/rowsplit/line_buffer.cpp)
target_include_directories(rowsplit_line_buffer_test PRIVATE ${PROJECT_SOURCE_DIR}/rowsplit)
target_link_libraries(rowsplit_line_buffer_test PRIVATE fieldwick GTest::gtest_main)
gtest_discover_tests(rowsplit_line_buffer_test)

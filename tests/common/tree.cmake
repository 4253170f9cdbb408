# The tracked tree holds no merge leftovers or editor backups.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME tracked_tree_has_no_stray_files
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/check_stray_files.py ${CMAKE_SOURCE_DIR})
set_tests_properties(tracked_tree_has_no_stray_files PROPERTIES LABELS "unit")

# Every tracked source file's includes read in the one order (own header,
# standard library, other libraries, the project's); the tool's own cases.
add_test(NAME tracked_sources_include_order
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/include_order.py ${CMAKE_SOURCE_DIR})
set_tests_properties(tracked_sources_include_order PROPERTIES LABELS "unit")
add_test(NAME tracked_sources_include_order_check
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/include_order_test.py)
set_tests_properties(tracked_sources_include_order_check PROPERTIES LABELS "unit")

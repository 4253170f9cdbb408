# The tracked tree holds no merge leftovers or editor backups.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME tracked_tree_has_no_stray_files
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/check_stray_files.py ${CMAKE_SOURCE_DIR})
set_tests_properties(tracked_tree_has_no_stray_files PROPERTIES LABELS "unit")

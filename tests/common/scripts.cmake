# The table that ends scripts/bench, on results shaped as Google Benchmark
# writes them.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME bench_table_lists_every_missed_goal
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/bench_table_test.py)
set_tests_properties(bench_table_lists_every_missed_goal PROPERTIES LABELS "unit")

qexa_bench(bench_update_hash
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_update_hash.cpp
  LIBS kelvoran)

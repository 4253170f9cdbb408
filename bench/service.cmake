qexa_bench(bench_ipc_load
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_ipc_load.cpp
  LIBS kelvoran)

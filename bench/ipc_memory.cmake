qexa_bench(bench_ipc_memory SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_ipc_memory.cpp LIBS kelvoran)

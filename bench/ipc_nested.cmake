qexa_bench(bench_ipc_nested SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_ipc_nested.cpp LIBS kelvoran inputkit)

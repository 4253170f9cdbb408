qexa_bench(bench_terminal SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_terminal.cpp LIBS app)

qexa_bench(bench_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_stream.cpp LIBS zqp_common)

qexa_bench(bench_codec SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_codec.cpp LIBS zqp_common)

qexa_bench(bench_ipc_decoder SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_ipc_decoder.cpp LIBS kelvoran inputkit simdjson::simdjson)

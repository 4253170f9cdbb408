qexa_bench(bench_ipc_json SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_ipc_json.cpp LIBS kelvoran nlohmann_json::nlohmann_json)

qexa_fuzz(fuzz_ipc_data SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ipc_data.cpp LIBS kelvoran nlohmann_json::nlohmann_json LABELS ipc-json)

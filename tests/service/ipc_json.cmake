qexa_test(ipc_json_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ipc_json_forms_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ipc_data_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ipc_config_test.cpp
  LIBS kelvoran nlohmann_json::nlohmann_json
  LABELS ipc-json unit)

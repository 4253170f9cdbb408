qexa_test(ipc_json_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ipc_json_forms_test.cpp
  LIBS kelvoran nlohmann_json::nlohmann_json
  LABELS ipc-json unit)

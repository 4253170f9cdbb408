qexa_test(service_ipc_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ipc_peer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ipc_server_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ipc_queries_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ipc_handler_test.cpp
  LIBS kelvoran qexa_test_support nlohmann_json::nlohmann_json
  LABELS service integration)

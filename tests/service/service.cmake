qexa_test(service_ipc_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ipc_peer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ipc_server_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ipc_queries_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ipc_handler_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ipc_load_test.cpp
  LIBS kelvoran qexa_test_support nlohmann_json::nlohmann_json
  LABELS service integration)
target_compile_definitions(service_ipc_tests PRIVATE QEXA_IPC_CLIENT="$<TARGET_FILE:qexa-ipc-client>"
  QEXA_SHIMS_BIN="${PROJECT_SOURCE_DIR}/shims/macos/bin")
add_dependencies(service_ipc_tests qexa-ipc-client)

qexa_test(service_program_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_program_test.cpp
  LIBS kelvoran qexa_test_support
  LABELS service e2e)
target_compile_definitions(service_program_tests PRIVATE
  QEXA_SERVICE_BINARY="$<TARGET_FILE:service>" QEXA_IPC_CLIENT="$<TARGET_FILE:qexa-ipc-client>")
add_dependencies(service_program_tests service qexa-ipc-client)

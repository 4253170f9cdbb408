qexa_test(trusted_devices_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/store_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/storage_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/policy_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/management_test.cpp
  LIBS kelvoran qexa_test_support nlohmann_json::nlohmann_json
  LABELS trusted-devices unit)

qexa_test(trusted_devices_ipc_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../service/ipc_peer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ipc_test.cpp
  LIBS kelvoran qexa_test_support nlohmann_json::nlohmann_json
  LABELS trusted-devices integration)
target_include_directories(trusted_devices_ipc_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../service)

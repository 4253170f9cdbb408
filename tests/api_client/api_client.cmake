# The service's API-server client: HTTP client with TLS fallback and proxies,
# API address, rendezvous key exchange and TCP-proxy route, switch grants and
# the active-session query, against real servers and proxies on loopback.
add_library(qexa_api_test_servers STATIC
  ${CMAKE_CURRENT_LIST_DIR}/fake_api_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fake_rendezvous.cpp)
target_link_libraries(qexa_api_test_servers PUBLIC qexa_test_http zqp_common nlohmann_json::nlohmann_json zstd)
target_include_directories(qexa_api_test_servers PUBLIC ${CMAKE_CURRENT_LIST_DIR})

qexa_test(api_client_unit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/api_address_test.cpp
  LIBS kelvoran qexa_test_support
  LABELS api-client unit)

qexa_test(api_client_integration_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/http_client_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tcp_proxy_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/switch_grant_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/active_session_test.cpp
  LIBS kelvoran qexa_api_test_servers qexa_test_support
  LABELS api-client integration)
target_compile_definitions(api_client_integration_tests PRIVATE QEXA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

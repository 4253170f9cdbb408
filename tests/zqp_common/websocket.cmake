qexa_test(zqp_common_websocket_unit_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/websocket/server_url_test.cpp
  LIBS zqp_common qexa_test_support
  LABELS websocket unit)

qexa_test(zqp_common_websocket_client_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/websocket/websocket_client_test.cpp
  LIBS zqp_common qexa_test_support
  LABELS websocket integration)

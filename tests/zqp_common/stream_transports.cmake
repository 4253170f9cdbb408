qexa_test(zqp_common_websocket_stream_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/websocket/ws_stream_test.cpp
  LIBS zqp_common qexa_test_support
  LABELS websocket integration)

qexa_test(zqp_common_webrtc_stream_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/webrtc/stream_test.cpp
  LIBS zqp_common qexa_test_support
  LABELS webrtc unit)

qexa_test(zqp_common_webrtc_unit_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/webrtc/endpoint_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/webrtc/ice_servers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/webrtc/session_test.cpp
  LIBS zqp_common qexa_test_support
  LABELS webrtc unit)
qexa_test(zqp_common_webrtc_loopback_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/webrtc/loopback_test.cpp
  LIBS zqp_common qexa_test_support
  LABELS webrtc integration)

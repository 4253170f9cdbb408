qexa_test(service_network_probe_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/websocket/ipv6_probe_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/websocket/nat_latency_test.cpp
  LIBS kelvoran qexa_test_support PkgConfig::NICE
  LABELS websocket integration)

qexa_test(zqp_common_connect_unit_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/connect/proxy_parse_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/connect/tls_cache_test.cpp
  LIBS zqp_common qexa_test_support
  LABELS connect unit)
# GCC 12 at -O2 sees an overlap in std::string's assignment of the option
# literals (a false positive inside the standard library's header).
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/connect/tls_cache_test.cpp PROPERTIES COMPILE_OPTIONS -Wno-restrict)

qexa_test(zqp_common_connect_integration_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/connect/proxy_handshake_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/connect/https_proxy_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/connect/stream_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/connect/tls_stream_test.cpp
  LIBS zqp_common qexa_test_support
  LABELS connect integration)

# The shared test servers themselves.
qexa_test(support_http_server_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_server_test.cpp
  LIBS qexa_test_http
  LABELS connect integration)

qexa_test(zqp_common_logging_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/logging_test.cpp
  LIBS zqp_common qexa_test_support
  LABELS logging unit)

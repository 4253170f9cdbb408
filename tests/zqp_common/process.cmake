qexa_test(zqp_common_process_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp
  LIBS zqp_common
  LABELS base unit)

qexa_test(zqp_common_roots_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/builtin_roots_test.cpp
  LIBS zqp_common
  LABELS connect unit)

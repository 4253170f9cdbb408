qexa_test(service_custom_client_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/custom_client_test.cpp
  LIBS kelvoran qexa_test_support
  LABELS logging unit)

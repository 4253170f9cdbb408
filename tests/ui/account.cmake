# The account: the user model, the login dialog and the identity-provider
# sign-in, against the test API server (tests/support/api_server.h).
qexa_test(ui_account_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/account_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib qexa_test_api Qt6::Test
  LABELS account integration)

qexa_test(ui_login_dialog_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/login_dialog_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib qexa_test_api Qt6::Test
  LABELS account widget)

# The address book: its model, API client, cache and tags against the test
# API server (tests/support/api_server.h) and the stand-in core, and its dialogs.
qexa_test(ui_address_book_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/address_book_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib qexa_test_api Qt6::Test
  LABELS address-book integration widget)

# The address book: its model, API client, cache and tags against the test
# API server (tests/support/api_server.h) and the stand-in core, and its dialogs.
qexa_test(ui_address_book_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/address_book_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib qexa_test_api Qt6::Test
  LABELS address-book integration widget)
# The address-book and group tabs of kelvoran-host under Xvfb against the
# test API server, with their screenshots.
qexa_test(ui_address_book_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/address_book_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS qexa_test_api Qt6::Widgets
  LABELS address-book groups e2e)
target_compile_definitions(ui_address_book_e2e_tests PRIVATE KELVORAN_HOST_PROGRAM="$<TARGET_FILE:kelvoran-host>"
  AB_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/address-book")
add_dependencies(ui_address_book_e2e_tests kelvoran-host)

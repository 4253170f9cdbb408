# The group model: its three paged lists, cache and reset against the test
# API server (tests/support/api_server.h) and the stand-in core.
qexa_test(ui_groups_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/groups_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib qexa_test_api Qt6::Test
  LABELS groups integration)

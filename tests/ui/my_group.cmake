# The group tab: the rules of its list and device filter, and the page with
# the peer tab page's controls (refresh, web console, tag panel switch, long
# press) in the stand-in host's main window, signed in against the test API
# server.
qexa_test(ui_my_group_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/my_group_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib qexa_test_api Qt6::Test
  LABELS groups peers widget)
set_target_properties(ui_my_group_tests PROPERTIES AUTOMOC ON)

# The toolbar's Control menu and the Wayland keyboard consent against the
# stand-in core, with the opened menu and the dialog as real widgets on the
# offscreen platform.
qexa_test(ui_toolbar_control_menu_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/toolbar_control_menu_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib qexa_test_api Qt6::Test
  LABELS session-menus toolbar widget)
set_target_properties(ui_toolbar_control_menu_tests PROPERTIES AUTOMOC ON)

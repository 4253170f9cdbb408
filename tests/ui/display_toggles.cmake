# The Display menu's toggles, privacy-mode entries and "Virtual display"
# submenu against the stand-in core, opened as real menus on the offscreen
# platform.
qexa_test(ui_display_toggles_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_toggles_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib Qt6::Test
  LABELS display-menu widget)

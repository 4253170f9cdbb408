# The toolbar's Display menu against the stand-in core: the custom-scale
# mapping, nudges and the debounced store on a virtual clock, the view
# styles, the shortcut registration of its items and the toolbar's shortcut
# groups, and the menu opened over a real toolbar on the offscreen platform.
qexa_test(ui_display_menu_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_menu_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib Qt6::Test
  LABELS display-menu widget)

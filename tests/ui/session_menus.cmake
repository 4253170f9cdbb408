# The toolbar's session menus as real widgets on the offscreen platform
# against the stand-in core: the monitor menu and display switcher (stepping,
# the privacy rule by peer version), the keyboard menu (modes, input
# sources, view mode and my cursor, Android keys) and the session buttons.
qexa_test(ui_session_menus_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/toolbar_session_menus_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib Qt6::Test
  LABELS session-menus widget)

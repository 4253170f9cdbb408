# The remote toolbar: its placement and drag rules, its docking against the
# stand-in core's options, auto-collapse on a virtual clock, the chat menu
# and the menu-button family as real widgets on the offscreen platform, and
# the toolbar over a real session tab (tab menu, floating chat, screenshots).
qexa_test(ui_toolbar_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_toolbar_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib Qt6::Test
  LABELS toolbar widget)

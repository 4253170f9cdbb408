# The tab bar's strip, page list, menus and close confirmation on the
# offscreen platform, timers in virtual time.
qexa_test(ui_shell_tabs_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_tabs_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app Qt6::Test
  LABELS shell-common widget)

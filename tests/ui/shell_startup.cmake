# The shell's start-up behaviours: deep links through the stand-in host,
# the service switch, display switching within a tab, the main window's
# appearance and Shift, and the connection-manager window's start.
qexa_test(ui_shell_startup_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_startup_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib Qt6::Test
  LABELS shell-windows widget)

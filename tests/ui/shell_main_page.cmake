# The main window's tab page through the stand-in host: "Home", the
# "Settings" tab and its icon, and the incoming-only window sizes.
qexa_test(ui_shell_main_page_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_main_page_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib Qt6::Test
  LABELS shell-windows widget)

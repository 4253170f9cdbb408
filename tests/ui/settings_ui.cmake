# The settings page: its rules as tables and the real page in the stand-in
# host's main window over the stand-in core.
qexa_test(ui_settings_page_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_page_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib PkgConfig::QRENCODE Qt6::Test
  LABELS settings-ui widget)

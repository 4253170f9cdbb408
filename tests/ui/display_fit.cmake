# Fitting the session window to the remote display and the "Resolution"
# submenu, on real windows of the stand-in host over two offscreen screens.
qexa_test(ui_display_fit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_fit_test.cpp
  LIBS app kelvoran_core kelvoran_host_lib Qt6::Test
  LABELS display-menu widget)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/display_fit_test.cpp PROPERTIES
  COMPILE_DEFINITIONS QEXA_TEST_RUNTIME_DIR="${QEXA_TEST_RUNTIME_DIR}")

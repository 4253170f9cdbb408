# The Display menu's image quality, codec, scroll style and cursor entries
# against the stand-in core, the scroll section opened as a real menu on
# the offscreen platform.
qexa_test(ui_display_quality_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_quality_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib Qt6::Test
  LABELS display-menu widget)

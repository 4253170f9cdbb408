# The look check: every window, page, menu and dialog rendered in the light
# and the dark theme, judged from its pixels (contrast, cut text, missing
# glyphs, raw keys and placeholders).
qexa_test(ui_look_check_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/look_check_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib qexa_test_api Qt6::Test
  LABELS look widget)
set_target_properties(ui_look_check_tests PROPERTIES AUTOMOC ON)

# Keyboard shortcuts: the action table, the stored option and the local
# dispatcher without widgets, the input model's local shortcuts and the
# session actions against the stand-in core, and the settings page with its
# recording dialog as real widgets on the offscreen platform.
qexa_test(ui_shortcut_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shortcut_model_test.cpp ${CMAKE_CURRENT_LIST_DIR}/shortcut_input_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shortcut_actions_test.cpp ${CMAKE_CURRENT_LIST_DIR}/shortcut_page_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib Qt6::Test
  LABELS shortcuts widget)

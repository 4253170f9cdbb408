# The shared controls (trackpad-speed editor, icon buttons, divider, side
# panel) and the draggable floating items, on the offscreen platform.
qexa_test(ui_shell_common_widgets2_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_common_widgets2_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app Qt6::Test
  LABELS shell-common widget)

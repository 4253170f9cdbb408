# The remote view: the canvas, display geometry, coordinate records, frame
# path and cursor models against the stand-in core, and the image view on
# the offscreen platform.
set(remote_view_libs app kelvoran_core kelvoran_host_lib Qt6::Test)

qexa_test(ui_remote_view_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_view_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS ${remote_view_libs}
  LABELS remote-view unit)

qexa_test(ui_remote_view_widget_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_view_widget_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS ${remote_view_libs}
  LABELS remote-view widget)
target_compile_definitions(ui_remote_view_widget_tests PRIVATE
  REMOTE_VIEW_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/remote-view")

qexa_test(ui_remote_view_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_view_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS Qt6::Widgets
  LABELS remote-view e2e)
target_compile_definitions(ui_remote_view_e2e_tests PRIVATE KELVORAN_HOST_PROGRAM="$<TARGET_FILE:kelvoran-host>"
  REMOTE_VIEW_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/remote-view")
add_dependencies(ui_remote_view_e2e_tests kelvoran-host)

# The frame path on the X platform with the working core's live peer,
# driven with the window system's own pointer events (label real-input):
# frames copied straight into the window, what lies over the image as a
# repaint paints it, the Android bar's look, the "Scrollbar" style's columns.
qexa_test(ui_frame_path_real_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_path_real_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS Qt6::Widgets nlohmann_json::nlohmann_json
  LABELS remote-view real-input live-core e2e)
target_compile_definitions(ui_frame_path_real_tests PRIVATE KELVORAN_HOST_PROGRAM="$<TARGET_FILE:kelvoran-host>")
add_dependencies(ui_frame_path_real_tests kelvoran-host)

# The app driven by keys alone under an Xvfb of its own (label real-input):
# menus and dialogs with real key events from the window system, read
# through the host's input probe and the stand-in core's journal.
# xcb sends the close a window manager would (there is none under Xvfb).
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
qexa_test(ui_keyboard_real_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/keyboard_real_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS qexa_test_api Qt6::Widgets nlohmann_json::nlohmann_json PkgConfig::XCB
  LABELS real-input widget e2e)
target_compile_definitions(ui_keyboard_real_tests PRIVATE KELVORAN_HOST_PROGRAM="$<TARGET_FILE:kelvoran-host>"
  QEXA_RELEASE_NOTES_URL="${QEXA_RELEASE_NOTES_URL}")
add_dependencies(ui_keyboard_real_tests kelvoran-host)

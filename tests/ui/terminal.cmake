# The terminal: the terminal model and the sessions its tabs share, against
# the stand-in core.
qexa_test(ui_terminal_model_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/terminal_model_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib Qt6::Test
  LABELS terminal integration)

# The emulator, its stream filter, clipboard writes and mouse reports.
qexa_test(ui_terminal_emulator_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/terminal_emulator_test.cpp
  LIBS app
  LABELS terminal unit)

# The terminal and port-forward windows with a real shell and real loopback TCP.
qexa_test(ui_terminal_window_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/terminal_window_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib Qt6::Test
  LABELS terminal widget)
target_compile_definitions(ui_terminal_window_tests PRIVATE QEXA_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/terminal")

# The terminal's keys as the window system delivers them (label real-input).
qexa_test(ui_terminal_real_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/terminal_real_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS Qt6::Widgets nlohmann_json::nlohmann_json
  LABELS real-input terminal e2e)
target_compile_definitions(ui_terminal_real_tests PRIVATE KELVORAN_HOST_PROGRAM="$<TARGET_FILE:kelvoran-host>")
add_dependencies(ui_terminal_real_tests kelvoran-host)

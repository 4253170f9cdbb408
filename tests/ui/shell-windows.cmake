# The app shell: launch arguments, links, window frames, the multi-window
# manager and the session windows through the stand-in host.
set(shell_test_libs app kelvoran_core kelvoran_host_lib Qt6::Test)

qexa_test(ui_shell_rules_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_rules_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS ${shell_test_libs}
  LABELS shell-windows unit)

qexa_test(ui_shell_windows_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_windows_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS ${shell_test_libs}
  LABELS shell-windows widget)

qexa_test(ui_shell_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS Qt6::Widgets Qt6::Network
  LABELS shell-windows e2e)
target_compile_definitions(ui_shell_e2e_tests PRIVATE KELVORAN_HOST_PROGRAM="$<TARGET_FILE:kelvoran-host>"
  SHELL_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/shell-windows")
add_dependencies(ui_shell_e2e_tests kelvoran-host)

# What the windows look like: theme colours, the selected tab, full screen
# and restored frames, read from the rendered windows.
qexa_test(ui_shell_look_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_look_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS ${shell_test_libs}
  LABELS shell-windows widget)

# The shell as the window system drives it (label real-input).
qexa_test(ui_shell_real_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_real_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS Qt6::Widgets nlohmann_json::nlohmann_json
  LABELS real-input shell-windows e2e)
target_compile_definitions(ui_shell_real_tests PRIVATE KELVORAN_HOST_PROGRAM="$<TARGET_FILE:kelvoran-host>")
add_dependencies(ui_shell_real_tests kelvoran-host)

# The app shell's common layer: helpers, option conversion, theme, dialogs,
# message boxes, popup menus, the tab controller and the HTTP service.
set(shell_common_libs app Qt6::Test Qt6::Network)

qexa_test(ui_shell_common_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_common_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS ${shell_common_libs}
  LABELS shell-common unit)

qexa_test(ui_shell_widgets_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_widgets_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS ${shell_common_libs}
  LABELS shell-common widget)

qexa_test(ui_http_service_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_service_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS ${shell_common_libs}
  LABELS shell-common integration)
target_link_libraries(ui_http_service_tests PRIVATE qexa_test_http)

qexa_test(ui_shell_engine_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_engine_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib Qt6::Test
  LABELS shell-common integration)

qexa_test(ui_shell_fields_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_fields_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS ${shell_common_libs}
  LABELS shell-common widget)

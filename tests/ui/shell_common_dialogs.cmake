# The session dialogs over a real window engine and the stand-in core (its
# journal shows the calls), with the end-of-connection note going to a real
# HTTP server on 127.0.0.1.
qexa_test(ui_shell_dialogs_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_common_dialogs_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core qexa_test_http Qt6::Test
  LABELS shell-common widget)
target_include_directories(ui_shell_dialogs_tests PRIVATE ${HTTPLIB_INCLUDE_DIR})
find_library(QEXA_HTTPLIB_LIBRARY cpp-httplib REQUIRED)
target_link_libraries(ui_shell_dialogs_tests PRIVATE ${QEXA_HTTPLIB_LIBRARY})

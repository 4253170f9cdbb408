# The remote-desktop and camera pages: their rules (keyboard grab,
# full-screen recovery, soft keyboard) and the pages themselves on real
# windows of the stand-in host, with the panels that float over them.
set(remote_page_libs app kelvoran_core kelvoran_host_lib Qt6::Test)

qexa_test(ui_remote_page_rules_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_page_rules_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS ${remote_page_libs}
  LABELS remote-page unit)

qexa_test(ui_remote_page_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_page_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS ${remote_page_libs}
  LABELS remote-page widget)

qexa_test(ui_session_view_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_view_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS ${remote_page_libs}
  LABELS remote-page widget)

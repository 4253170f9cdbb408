# The session models: the records of a session, its FFI with the stand-in
# core playing the peer, the event dispatcher, the per-peer states, the
# session page and the wake lock across windows.
set(session_models_libs app kelvoran_core kelvoran_host_lib Qt6::Test)

qexa_test(ui_session_records_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_records_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS ${session_models_libs}
  LABELS session-models unit)

qexa_test(ui_session_ffi_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_ffi_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS ${session_models_libs}
  LABELS session-models integration)

qexa_test(ui_session_page_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_page_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS ${session_models_libs}
  LABELS session-models remote-page widget)

qexa_test(ui_session_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS Qt6::Widgets
  LABELS session-models e2e)
target_compile_definitions(ui_session_e2e_tests PRIVATE KELVORAN_HOST_PROGRAM="$<TARGET_FILE:kelvoran-host>"
  SESSION_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/session-models")
add_dependencies(ui_session_e2e_tests kelvoran-host)

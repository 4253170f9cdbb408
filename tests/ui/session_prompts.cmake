# The prompts of a running session: message boxes and their retry rules,
# the login and elevation dialogs, the quality monitor and recording,
# screenshots, print jobs and the audit GUID (a real HTTP server on
# 127.0.0.1), all on a virtual clock against the stand-in core; and the
# program end to end with a peer that asks for its password.
qexa_test(ui_session_prompts_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_prompts_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib qexa_test_http Qt6::Test
  LABELS session-prompts widget)

qexa_test(ui_session_prompts_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_prompts_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS Qt6::Widgets
  LABELS session-prompts e2e)
target_compile_definitions(ui_session_prompts_e2e_tests PRIVATE KELVORAN_HOST_PROGRAM="$<TARGET_FILE:kelvoran-host>"
  SESSION_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/session-prompts")
add_dependencies(ui_session_prompts_e2e_tests kelvoran-host)

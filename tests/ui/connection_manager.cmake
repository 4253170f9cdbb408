# The connection manager's models with the stand-in core: the client record,
# the server model's clients, tabs and poll on virtual time, and the chat.
qexa_test(ui_connection_manager_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/connection_manager_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib Qt6::Test
  LABELS connection-manager cm integration)

# The connection-manager window through the stand-in host: tabs, cards,
# the side page with the chat and the file log, the sound input chooser.
qexa_test(ui_cm_window_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cm_window_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib Qt6::Test
  LABELS cm connection-manager widget)

# The connection-manager window in a host process of its own under an Xvfb
# of its own (label real-input): tabs clicked, chats typed and requests
# ended with real pointer and key events, read through the host's input
# probe and the working core's journal.
qexa_test(ui_cm_real_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cm_real_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS Qt6::Widgets nlohmann_json::nlohmann_json
  LABELS cm connection-manager real-input e2e)
target_compile_definitions(ui_cm_real_tests PRIVATE KELVORAN_HOST_PROGRAM="$<TARGET_FILE:kelvoran-host>")
add_dependencies(ui_cm_real_tests kelvoran-host)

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

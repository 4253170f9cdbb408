# The connection manager's models with the stand-in core: the client record,
# the server model's clients, tabs and poll on virtual time, and the chat.
qexa_test(ui_connection_manager_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/connection_manager_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib Qt6::Test
  LABELS connection-manager integration)

# The terminal: the terminal model and the sessions its tabs share, against
# the stand-in core.
qexa_test(ui_terminal_model_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/terminal_model_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib Qt6::Test
  LABELS terminal integration)

# The home page's peer lists: the peer record, the peer lists with the
# stand-in core's load and online events, the peer tab model, and the
# connection page with its peer views on the offscreen platform.
qexa_test(ui_peers_model_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/peers_model_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib Qt6::Test
  LABELS peers unit)

qexa_test(ui_peers_page_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/peers_page_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib Qt6::Test
  LABELS peers widget)

qexa_test(ui_peers_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/peers_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS Qt6::Widgets
  LABELS peers e2e)
target_compile_definitions(ui_peers_e2e_tests PRIVATE KELVORAN_HOST_PROGRAM="$<TARGET_FILE:kelvoran-host>"
  PEERS_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/peers")
add_dependencies(ui_peers_e2e_tests kelvoran-host)

# The home page, the update flow against a real loopback HTTPS download, the
# install page and the closing of the install and connection-manager
# windows, through the stand-in host and core.
qexa_test(ui_home_page_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/home_page_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib Qt6::Test
  LABELS home widget)
set_target_properties(ui_home_page_tests PROPERTIES AUTOMOC ON)

qexa_test(ui_update_progress_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_progress_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib qexa_test_http Qt6::Test
  LABELS home integration)

qexa_test(ui_window_close_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_close_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib Qt6::Test
  LABELS home cm widget)

qexa_test(ui_install_page_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/install_page_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib qexa_test_support Qt6::Test
  LABELS home widget)

# The home page by keys alone under an Xvfb of its own (label real-input):
# Tab's order, the peer tabs' and cards' keys, and where the focus goes,
# read through the host's input probe and the working core's journal.
qexa_test(ui_home_keys_real_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/home_keys_real_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS Qt6::Widgets nlohmann_json::nlohmann_json
  LABELS home peers real-input e2e)
target_compile_definitions(ui_home_keys_real_tests PRIVATE KELVORAN_HOST_PROGRAM="$<TARGET_FILE:kelvoran-host>")
add_dependencies(ui_home_keys_real_tests kelvoran-host)

# File transfer: the path rules and listings, the session's file model and
# its jobs against the stand-in core (real files in temporary folders).
set(file_transfer_libs app kelvoran_core kelvoran_host_lib Qt6::Test)

qexa_test(ui_file_paths_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_paths_test.cpp
  LIBS app
  LABELS file-transfer unit)

qexa_test(ui_file_model_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_model_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS ${file_transfer_libs}
  LABELS file-transfer integration)

qexa_test(ui_file_list_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_list_test.cpp
  LIBS app
  LABELS file-transfer unit)

qexa_test(ui_file_manager_page_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_manager_page_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS ${file_transfer_libs}
  LABELS file-transfer widget)
target_compile_definitions(ui_file_manager_page_tests PRIVATE
  FILE_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/file-transfer")

qexa_test(ui_file_transfer_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_transfer_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS Qt6::Widgets
  LABELS file-transfer e2e)
target_compile_definitions(ui_file_transfer_e2e_tests PRIVATE KELVORAN_HOST_PROGRAM="$<TARGET_FILE:kelvoran-host>"
  FILE_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/file-transfer")
add_dependencies(ui_file_transfer_e2e_tests kelvoran-host)

# The file-transfer window driven by the window system's own pointer events
# (label real-input).
qexa_test(ui_file_transfer_real_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_transfer_real_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS Qt6::Widgets nlohmann_json::nlohmann_json
  LABELS real-input file-transfer e2e)
target_compile_definitions(ui_file_transfer_real_tests PRIVATE KELVORAN_HOST_PROGRAM="$<TARGET_FILE:kelvoran-host>")
add_dependencies(ui_file_transfer_real_tests kelvoran-host)

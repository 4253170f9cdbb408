# Remote input: the input model on its records against the stand-in core's
# journal, the Qt adapters with real events on the offscreen platform, and
# the host program end to end, also driven with real X input under an Xvfb
# of its own (label real-input).
qexa_test(ui_remote_input_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_input_test.cpp ${CMAKE_CURRENT_LIST_DIR}/remote_input_widget_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib Qt6::Test
  LABELS remote-input unit)

qexa_test(ui_remote_input_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_input_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS Qt6::Widgets nlohmann_json::nlohmann_json
  LABELS remote-input e2e)
target_compile_definitions(ui_remote_input_e2e_tests PRIVATE KELVORAN_HOST_PROGRAM="$<TARGET_FILE:kelvoran-host>")
add_dependencies(ui_remote_input_e2e_tests kelvoran-host)

qexa_test(ui_gesture_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gesture_recognizers_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app
  LABELS remote-input unit)

qexa_test(ui_remote_input_real_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_input_real_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS Qt6::Widgets nlohmann_json::nlohmann_json
  LABELS real-input remote-input e2e)
target_compile_definitions(ui_remote_input_real_tests PRIVATE KELVORAN_HOST_PROGRAM="$<TARGET_FILE:kelvoran-host>")
add_dependencies(ui_remote_input_real_tests kelvoran-host)

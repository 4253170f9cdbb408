# The native bridge: wire values and decoders, the call runners against the
# stand-in core, the native facade, and the stand-in host end to end.
set(bridge_test_libs app kelvoran_core kelvoran_host_lib Qt6::Test)

qexa_test(ui_bridge_wire_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wire_value_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS ${bridge_test_libs}
  LABELS bridge unit)

qexa_test(ui_bridge_call_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge_call_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS ${bridge_test_libs}
  LABELS bridge integration)

qexa_test(ui_platform_ffi_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_ffi_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS ${bridge_test_libs}
  LABELS bridge widget)

qexa_test(ui_host_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS ${bridge_test_libs}
  LABELS bridge e2e)
target_compile_definitions(ui_host_tests PRIVATE KELVORAN_HOST_PROGRAM="$<TARGET_FILE:kelvoran-host>")
add_dependencies(ui_host_tests kelvoran-host)

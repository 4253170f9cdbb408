# Every bridge call through the stand-in core, the call table against the
# calls the app needs, the core's option stores and the option keys.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(bridge_probe_dir ${CMAKE_CURRENT_BINARY_DIR}/bridge_probe)
add_custom_command(
  OUTPUT ${bridge_probe_dir}/bridge_probe_gen.cpp
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/ui/generated_bridge/gen_bridge.py
          ${CMAKE_SOURCE_DIR}/ui/generated_bridge/bridge_calls.table ${bridge_probe_dir} probe
  DEPENDS ${CMAKE_SOURCE_DIR}/ui/generated_bridge/bridge_calls.table ${CMAKE_SOURCE_DIR}/ui/generated_bridge/gen_bridge.py
  COMMENT "Generating the bridge call probe"
  VERBATIM)

qexa_test(ui_bridge_calls_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge_calls_test.cpp ${bridge_probe_dir}/bridge_probe_gen.cpp
          ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib qexa_test_support Qt6::Test
  LABELS bridge-calls integration)
target_include_directories(ui_bridge_calls_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})

qexa_test(ui_option_stores_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/option_stores_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib qexa_test_support Qt6::Test
  LABELS bridge-calls integration)

# The bridge resolves every "wire_" symbol at run time: libapp links none.
find_program(NM_PROGRAM NAMES nm REQUIRED)
add_test(NAME bridge_calls_resolved_at_run_time
  COMMAND sh -c "out=$(\"$1\" -D --undefined-only \"$2\") || exit 2; ! printf '%s\\n' \"$out\" | grep wire_"
          sh ${NM_PROGRAM} $<TARGET_FILE:app>)
set_tests_properties(bridge_calls_resolved_at_run_time PROPERTIES LABELS "bridge-calls;unit")

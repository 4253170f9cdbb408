qexa_fuzz(fuzz_wire_message
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_wire_message.cpp
          ${CMAKE_SOURCE_DIR}/ui/generated_bridge/wire_value.cpp
          ${CMAKE_SOURCE_DIR}/ui/generated_bridge/event_to_ui.cpp
  LIBS fmt::fmt
  LABELS bridge)
target_include_directories(fuzz_wire_message PRIVATE ${CMAKE_SOURCE_DIR}/ui)

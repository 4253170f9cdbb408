qexa_fuzz(fuzz_shell_links
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_shell_links.cpp
          ${CMAKE_SOURCE_DIR}/ui/common/links.cpp
          ${CMAKE_SOURCE_DIR}/ui/common/window_position.cpp
  LIBS Qt6::Core nlohmann_json::nlohmann_json
  LABELS shell-windows)
target_include_directories(fuzz_shell_links PRIVATE ${CMAKE_SOURCE_DIR}/ui)

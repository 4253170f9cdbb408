qexa_fuzz(fuzz_shell_text
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_shell_text.cpp
          ${CMAKE_SOURCE_DIR}/ui/base/http_reply.cpp
          ${CMAKE_SOURCE_DIR}/ui/common/widgets/overlay.cpp
          ${CMAKE_SOURCE_DIR}/ui/base/scheduler.cpp
  LIBS Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json
  LABELS shell-common)
target_include_directories(fuzz_shell_text PRIVATE ${CMAKE_SOURCE_DIR}/ui)

qexa_fuzz(fuzz_trusted_grants SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_trusted_grants.cpp LIBS kelvoran nlohmann_json::nlohmann_json)
if(NOT QEXA_LIBFUZZER)
  set_tests_properties(fuzz_trusted_grants PROPERTIES LABELS "fuzz-smoke;trusted-devices")
endif()

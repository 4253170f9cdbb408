qexa_fuzz(fuzz_trusted_grants SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_trusted_grants.cpp
  LIBS kelvoran nlohmann_json::nlohmann_json LABELS trusted-devices)

qexa_fuzz(fuzz_config2_toml SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_config2_toml.cpp LIBS zqp_common LABELS settings)
qexa_fuzz(fuzz_local_config_toml SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_local_config_toml.cpp LIBS zqp_common LABELS settings)

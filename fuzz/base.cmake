qexa_fuzz(fuzz_toml_writer SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_toml_writer.cpp LIBS zqp_common LABELS base)

qexa_fuzz(fuzz_log_filter SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_log_filter.cpp LIBS zqp_common LABELS logging)
qexa_fuzz(fuzz_custom_client SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_custom_client.cpp LIBS kelvoran LABELS logging)

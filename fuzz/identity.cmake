qexa_fuzz(fuzz_stored_secret SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_stored_secret.cpp LIBS zqp_common LABELS identity)
qexa_fuzz(fuzz_identity_record SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_identity_record.cpp LIBS zqp_common LABELS identity)

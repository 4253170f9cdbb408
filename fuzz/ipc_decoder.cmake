qexa_fuzz(fuzz_ipc_decoder SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ipc_decoder.cpp LIBS kelvoran inputkit LABELS ipc-decoder)
target_include_directories(fuzz_ipc_decoder PRIVATE ${PROJECT_SOURCE_DIR}/tests)

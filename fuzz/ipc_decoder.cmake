qexa_fuzz(fuzz_ipc_decoder SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ipc_decoder.cpp LIBS kelvoran inputkit LABELS ipc-decoder)

qexa_fuzz(fuzz_ipc_nested SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ipc_nested.cpp LIBS kelvoran inputkit LABELS ipc-nested)

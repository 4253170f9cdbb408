qexa_fuzz(fuzz_update_texts SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_update_texts.cpp LIBS kelvoran LABELS update)

qexa_fuzz(fuzz_service_texts SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_service_texts.cpp LIBS kelvoran LABELS service)

qexa_fuzz(fuzz_hwcodec_config SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_hwcodec_config.cpp LIBS kelvoran LABELS service)
qexa_fuzz(fuzz_service_texts SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_service_texts.cpp LIBS kelvoran LABELS service)

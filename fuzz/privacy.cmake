qexa_fuzz(fuzz_hwcodec_config SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_hwcodec_config.cpp LIBS mediakit::common::hwcodec LABELS privacy)

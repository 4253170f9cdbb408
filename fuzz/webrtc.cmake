qexa_fuzz(fuzz_webrtc_endpoint SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_webrtc_endpoint.cpp LIBS zqp_common)

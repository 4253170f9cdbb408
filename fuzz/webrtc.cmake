qexa_fuzz(fuzz_webrtc_endpoint SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_webrtc_endpoint.cpp LIBS zqp_common LABELS webrtc)
qexa_fuzz(fuzz_webrtc_fragments SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_webrtc_fragments.cpp LIBS zqp_common LABELS webrtc)

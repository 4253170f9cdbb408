qexa_fuzz(fuzz_stun_response SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_stun_response.cpp LIBS kelvoran PkgConfig::NICE LABELS websocket)
qexa_fuzz(fuzz_server_url SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_server_url.cpp LIBS zqp_common LABELS websocket)
qexa_fuzz(fuzz_websocket_messages SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_websocket_messages.cpp LIBS zqp_common LABELS websocket)

qexa_fuzz(fuzz_stun_response SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_stun_response.cpp LIBS kelvoran PkgConfig::NICE)
qexa_fuzz(fuzz_server_url SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_server_url.cpp LIBS zqp_common)

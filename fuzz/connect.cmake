qexa_fuzz(fuzz_proxy_reply SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_proxy_reply.cpp LIBS zqp_common LABELS connect)
qexa_fuzz(fuzz_socks5_reply SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_socks5_reply.cpp LIBS zqp_common LABELS connect)
qexa_fuzz(fuzz_proxy_url SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_proxy_url.cpp LIBS zqp_common LABELS connect)
qexa_fuzz(fuzz_tls_memory SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_tls_memory.cpp LIBS zqp_common LABELS connect)

qexa_fuzz(fuzz_bytes_codec SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_bytes_codec.cpp LIBS zqp_common LABELS codec)
qexa_fuzz(fuzz_stream_cipher SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_stream_cipher.cpp LIBS zqp_common LABELS codec)
qexa_fuzz(fuzz_rendezvous_message SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_rendezvous_message.cpp LIBS zqp_common LABELS codec)

qexa_test(zqp_common_codec_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bytes_codec_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stream_cipher_test.cpp
  LIBS zqp_common
  LABELS codec unit)

qexa_test(zqp_common_codec_loopback_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_loopback_test.cpp
  LIBS zqp_common
  LABELS codec integration)

qexa_test(zqp_common_rendezvous_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rendezvous_message_test.cpp
  LIBS zqp_common
  LABELS codec unit)

# libprotobuf as an oracle, from our own description of the messages.
protobuf_generate_cpp(RENDEZVOUS_ORACLE_SRCS RENDEZVOUS_ORACLE_HDRS ${CMAKE_CURRENT_LIST_DIR}/rendezvous_oracle.proto)
qexa_test(zqp_common_rendezvous_oracle_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rendezvous_oracle_test.cpp ${RENDEZVOUS_ORACLE_SRCS}
  LIBS zqp_common protobuf::libprotobuf
  LABELS codec unit)
target_include_directories(zqp_common_rendezvous_oracle_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR})

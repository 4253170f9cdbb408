qexa_test(zqp_common_codec_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bytes_codec_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stream_cipher_test.cpp
  LIBS zqp_common
  LABELS codec unit)

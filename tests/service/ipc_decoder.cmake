qexa_test(ipc_decoder_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc_decoder_test.cpp
  LIBS kelvoran inputkit
  LABELS ipc-decoder unit)
target_include_directories(ipc_decoder_tests PRIVATE ${PROJECT_SOURCE_DIR}/bench ${PROJECT_SOURCE_DIR}/tests)

qexa_test(inputkit_key_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/inputkit_key_test.cpp
  LIBS inputkit
  LABELS ipc-nested unit)

# The service library carries the nested message families, whose input
# messages use the inputkit key types.
if(TARGET kelvoran AND TARGET inputkit)
  target_link_libraries(kelvoran PUBLIC inputkit)
endif()

qexa_test(inputkit_key_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/inputkit_key_test.cpp
  LIBS inputkit
  LABELS ipc-nested unit)

qexa_test(ipc_nested_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc_nested_test.cpp
  LIBS kelvoran inputkit nlohmann_json::nlohmann_json
  LABELS ipc-nested unit)

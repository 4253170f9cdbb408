# Unattended updates: release URLs and versions, signed metadata, the
# release check, download and hashing, the scheduler, and the install with
# its script, against real files and a real HTTPS release server on loopback.
qexa_test(update_unit_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/release_url_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/update_metadata_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scheduler_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_update_key.cpp
  LIBS kelvoran qexa_test_support
  LABELS update unit)

qexa_test(update_integration_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/download_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/release_check_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/update_cycle_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_update_key.cpp
  LIBS kelvoran qexa_test_http qexa_test_support
  LABELS update integration)

# The product's own key setting: none in an ordinary configure.
qexa_test(update_no_key_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/no_update_key_test.cpp
  LIBS kelvoran qexa_test_http qexa_test_support
  LABELS update integration)

# The throwaway key reaches only the programs that link test_update_key.cpp.
foreach(target update_unit_tests update_integration_tests)
  target_compile_definitions(${target} PRIVATE QEXA_TEST_UPDATE_PUBLIC_KEY="${QEXA_TEST_UPDATE_PUBLIC_KEY}")
endforeach()

qexa_test(update_platform_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/launchd_test.cpp ${CMAKE_CURRENT_LIST_DIR}/install_test.cpp
  LIBS kelvoran qexa_test_support
  LABELS update integration)
target_compile_definitions(update_platform_tests PRIVATE QEXA_SHIMS_BIN="${PROJECT_SOURCE_DIR}/shims/macos/bin")

qexa_test(update_transaction_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transaction_test.cpp
  LIBS kelvoran qexa_test_support
  LABELS update e2e)
target_compile_definitions(update_transaction_tests PRIVATE QEXA_SHIMS_BIN="${PROJECT_SOURCE_DIR}/shims/macos/bin"
  QEXA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QEXA_BINARY_DIR="${PROJECT_BINARY_DIR}"
  QEXA_TRANSACTION_SANDBOX="${CMAKE_CURRENT_LIST_DIR}/transaction_sandbox.sh")

# The whole road: two test builds of the real `service` (standing as 1.5.4,
# installed, and 1.5.5, the release) update one another in a sandbox.
foreach(version 1.5.4 1.5.5)
  set(road_service service_road_${version})
  string(REPLACE "." "_" road_service ${road_service})
  add_executable(${road_service} ${CMAKE_CURRENT_LIST_DIR}/road_service_main.cpp ${CMAKE_CURRENT_LIST_DIR}/test_update_key.cpp)
  target_link_libraries(${road_service} PRIVATE kelvoran)
  target_include_directories(${road_service} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(${road_service} PRIVATE QEXA_ROAD_VERSION="${version}"
    QEXA_TEST_UPDATE_PUBLIC_KEY="${QEXA_TEST_UPDATE_PUBLIC_KEY}")
endforeach()

qexa_test(update_road_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_road_test.cpp ${CMAKE_CURRENT_LIST_DIR}/test_update_key.cpp
  LIBS kelvoran qexa_test_http qexa_test_support
  LABELS update e2e)
target_compile_definitions(update_road_tests PRIVATE QEXA_TEST_UPDATE_PUBLIC_KEY="${QEXA_TEST_UPDATE_PUBLIC_KEY}"
  QEXA_SHIMS_BIN="${PROJECT_SOURCE_DIR}/shims/macos/bin"
  QEXA_ROAD_SANDBOX="${CMAKE_CURRENT_LIST_DIR}/update_road_sandbox.sh"
  QEXA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QEXA_BINARY_DIR="${PROJECT_BINARY_DIR}"
  QEXA_ROAD_OLD_SERVICE="$<TARGET_FILE:service_road_1_5_4>" QEXA_ROAD_NEW_SERVICE="$<TARGET_FILE:service_road_1_5_5>")
add_dependencies(update_road_tests service_road_1_5_4 service_road_1_5_5)

# A configure given the tests' own update key fails and says why; the real
# configure code (cmake/BuildSettings.cmake) runs in a scratch folder.
add_test(NAME UpdateKeyConfigure.TestKeyFailsTheConfigure
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/key_check -B ${CMAKE_CURRENT_BINARY_DIR}/update_key_check
          -DQEXA_UPDATE_PUBLIC_KEY=${QEXA_TEST_UPDATE_PUBLIC_KEY})
set_tests_properties(UpdateKeyConfigure.TestKeyFailsTheConfigure PROPERTIES LABELS "update"
  PASS_REGULAR_EXPRESSION "would[ \n]+trust[ \n]+a[ \n]+key[ \n]+whose[ \n]+private[ \n]+half[ \n]+is[ \n]+public")
add_test(NAME UpdateKeyConfigure.EmptyKeyConfigures
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/key_check -B ${CMAKE_CURRENT_BINARY_DIR}/update_key_check_empty
          -DQEXA_UPDATE_PUBLIC_KEY=)
set_tests_properties(UpdateKeyConfigure.EmptyKeyConfigures PROPERTIES LABELS "update")

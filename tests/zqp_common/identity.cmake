qexa_test(zqp_common_identity_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/password_security_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/identity_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/machine_uid_test.cpp
  LIBS zqp_common qexa_test_support PkgConfig::TOMLPP
  LABELS identity unit)
target_compile_definitions(zqp_common_identity_tests PRIVATE
  QEXA_SHIMS_BIN="${PROJECT_SOURCE_DIR}/shims/macos/bin")

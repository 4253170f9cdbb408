qexa_test(zqp_common_settings_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/config2_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/options_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/local_config_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/temporary_password_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/permanent_password_test.cpp
  LIBS zqp_common qexa_test_support PkgConfig::TOMLPP
  LABELS settings unit)

qexa_test(zqp_common_fingerprint_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fingerprint_test.cpp
  LIBS zqp_common macos_shims
  LABELS settings unit)

qexa_test(zqp_common_settings_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/config2_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/options_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/local_config_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/temporary_password_test.cpp
  LIBS zqp_common qexa_test_support PkgConfig::TOMLPP
  LABELS settings unit)

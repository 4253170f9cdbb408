qexa_test(zqp_common_base_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/paths_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/config_file_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/toml_writer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/log_throttle_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp
  LIBS zqp_common qexa_test_support PkgConfig::TOMLPP simdjson::simdjson
  LABELS base unit)

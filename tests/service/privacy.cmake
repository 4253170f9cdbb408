# Privacy mode (the native blackout and input blocker over the display and
# event stand-ins, the implementation registry and its owner rules) and the
# hardware-codec configuration with its probe.
qexa_test(privacy_native_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/privacy/native_test.cpp
  LIBS privacy_native
  LABELS privacy unit)

qexa_test(privacy_mode_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/privacy/registry_test.cpp
  LIBS kelvoran qexa_test_support
  LABELS privacy unit)

qexa_test(hwcodec_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/privacy/hwcodec_test.cpp
  LIBS mediakit::common::hwcodec qexa_test_support PkgConfig::TOMLPP
  LABELS privacy integration)

# Desktop control: the macOS stand-in (events, taps, run loop, layouts, the
# main queue and its clock), input injection, raw event simulation and the
# held-key watchdog with the Close message.
qexa_test(desktop_input_stand_in_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_input/stand_in_test.cpp
  LIBS macos_shims qexa_test_support
  LABELS desktop-input unit)

qexa_test(desktop_input_injection_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/desktop_input/inputkit_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktop_input/tapsim_test.cpp
  LIBS inputkit tapsim qexa_test_support
  LABELS desktop-input unit)

qexa_test(desktop_input_watchdog_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_input/input_service_test.cpp
  LIBS kelvoran qexa_test_support
  LABELS desktop-input service integration)

# The verification-code fields, the ID formatter, the small shared widgets
# and avatars loaded by web address.
qexa_test(ui_shell_common_fields2_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_common_fields2_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app Qt6::Test
  LABELS shell-common widget)

qexa_test(ui_shell_common_avatar_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_common_avatar_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app Qt6::Test Qt6::Network
  LABELS shell-common integration)
target_include_directories(ui_shell_common_avatar_tests PRIVATE ${HTTPLIB_INCLUDE_DIR})
find_library(QEXA_HTTPLIB_LIBRARY cpp-httplib REQUIRED)
target_link_libraries(ui_shell_common_avatar_tests PRIVATE ${QEXA_HTTPLIB_LIBRARY})

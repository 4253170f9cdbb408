# The host as a user first runs it: the working core the stand-in plays
# (identity from the configuration files, one-time password, ready status,
# English texts, a live peer, keys and shortcuts), end to end under Xvfb.
qexa_test(ui_live_core_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/live_core_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS Qt6::Widgets qexa_test_support nlohmann_json::nlohmann_json
  LABELS live-core e2e)
target_compile_definitions(ui_live_core_e2e_tests PRIVATE KELVORAN_HOST_PROGRAM="$<TARGET_FILE:kelvoran-host>")
add_dependencies(ui_live_core_e2e_tests kelvoran-host)

# The core's memory of peers: the file pane's folders kept by peer, in the
# peers' files, restored in a new window and in a new run.
qexa_test(ui_peer_memory_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/peer_memory_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib Qt6::Test
  LABELS live-core file-transfer widget)

# The working core's rules on their own: shortcut matching and the defaults.
qexa_test(ui_live_core_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/live_core_test.cpp
  LIBS kelvoran_core
  LABELS live-core unit)

# The working core's peer in a real remote-desktop tab of the stand-in host:
# display switching and "All monitors", relative mouse mode's buttons, the
# peer's cursor and version, logins before the image, the screenshot entry.
qexa_test(ui_live_peer_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/live_peer_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib Qt6::Test
  LABELS live-core remote-page widget)

# What the working core keeps across runs: options, favourites, aliases,
# the signed-in account and the last remote ID.
qexa_test(ui_core_memory_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_memory_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib qexa_test_support Qt6::Test
  LABELS live-core peers settings-ui integration)

# The working core's answers to About, the password and the double-click time.
qexa_test(ui_working_core_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/working_core_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib qexa_test_support Qt6::Test
  LABELS live-core settings-ui integration)

# The working core's peer in a real host window on a small screen, with the
# window system's pointer events (label real-input): the window fits the
# screen, and "All monitors" paints every display.
qexa_test(ui_live_peer_real_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/live_peer_real_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS Qt6::Widgets nlohmann_json::nlohmann_json
  LABELS real-input live-core e2e)
target_compile_definitions(ui_live_peer_real_tests PRIVATE KELVORAN_HOST_PROGRAM="$<TARGET_FILE:kelvoran-host>")
add_dependencies(ui_live_peer_real_tests kelvoran-host)

# The peer cards' menus: the table of entries by tab and condition, and
# every entry's call through the stand-in core in the stand-in host's main
# window on the offscreen platform; signed in against the test API server,
# the address-book and group cards.
qexa_test(ui_peer_cards_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/peer_cards_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp
  LIBS app kelvoran_core kelvoran_host_lib qexa_test_api Qt6::Test
  LABELS peers groups widget)

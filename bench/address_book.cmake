# The address book: 10,000 peers in 100 pages from a loopback server into
# the model (goal 5 s), the tag filter over 10,000 peers (10 ms) and the
# cache encode (50 ms).
qexa_bench(bench_address_book SOURCES ${CMAKE_CURRENT_LIST_DIR}/address_book_bench.cpp
  LIBS app PkgConfig::CPPHTTPLIB OpenSSL::SSL)

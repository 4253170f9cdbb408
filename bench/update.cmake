qexa_bench(bench_update_hash
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_update_hash.cpp
  LIBS kelvoran)
# The update's download of an image over HTTPS to a file against curl.
qexa_bench(bench_update_download
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_update_download.cpp
  LIBS kelvoran PkgConfig::CPPHTTPLIB OpenSSL::SSL)

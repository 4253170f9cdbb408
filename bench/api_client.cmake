qexa_bench(bench_http_download
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_http_download.cpp
  LIBS kelvoran)

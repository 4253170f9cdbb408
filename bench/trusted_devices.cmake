qexa_bench(bench_trusted_devices
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_trusted_devices.cpp
  LIBS kelvoran)

# File transfer: a listing of 100,000 entries parsed, formatted and sorted,
# the filter on a keystroke, 100,000 progress events on a 10,000-row job
# list, and downloads through the session's model against cp.
qexa_bench(bench_file_transfer SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_file_transfer.cpp
  LIBS app kelvoran_core Qt6::Widgets)

# The bridge: one sync call, and an async round trip from a core thread's
# post to the UI continuation.
qexa_bench(bench_bridge SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge_bench.cpp LIBS app kelvoran_core)

# The peer lists per keystroke: matching 1000 peers for a view and the
# options among 10000 merged peers for the ID field.
qexa_bench(bench_peers SOURCES ${CMAKE_CURRENT_LIST_DIR}/peers_bench.cpp LIBS app)

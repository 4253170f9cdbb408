# UI-thread work per input event: record mapping, message text and the
# queued bridge call, for pointer moves and keys.
qexa_bench(bench_remote_input SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_remote_input.cpp LIBS app kelvoran_core Qt6::Widgets)

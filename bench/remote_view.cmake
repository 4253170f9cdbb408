# The frame path: the stand-in core's frames into an offscreen image view,
# beside one bare copy of the frame.
qexa_bench(bench_remote_view SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_remote_view.cpp LIBS app kelvoran_core Qt6::Widgets)

# The frame path: the stand-in core's frames through a remote-desktop tab
# of the stand-in host into the window's backing store, beside one memcpy
# of the frame.
qexa_bench(bench_remote_view SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_remote_view.cpp
  LIBS app kelvoran_core kelvoran_host_lib Qt6::Widgets)

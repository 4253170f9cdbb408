# The terminal: the emulator fed a flood directly, a real shell's flood
# through the stand-in core's events to the shown view, and OSC 52 decodes.
qexa_bench(bench_terminal SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_terminal.cpp
  LIBS app kelvoran_core kelvoran_host_lib Qt6::Test)

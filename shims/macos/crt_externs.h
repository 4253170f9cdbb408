// Stand-in for the process's argument list as the C runtime keeps it
// (the program path first). Here it is read from /proc/self/cmdline once.
#pragma once

extern "C" {
char*** _NSGetArgv();
int* _NSGetArgc();
}

// The role of this process, read from its arguments: the per-user server
// process of the main executable runs with "--server" as its first argument.
#pragma once

namespace libkelvoran::ipc {

// `argv` starts with the program path.
bool is_server_arguments(int argc, const char* const* argv);
// Computed once from this process's arguments.
bool is_server_process();

}  // namespace libkelvoran::ipc

#include "ipc/process_role.h"

#include <string_view>

#include "crt_externs.h"

namespace libkelvoran::ipc {

bool is_server_arguments(int argc, const char* const* argv) {
  return argc >= 2 && argv && argv[1] && std::string_view(argv[1]) == "--server";
}

bool is_server_process() {
  static const bool server = is_server_arguments(*_NSGetArgc(), *_NSGetArgv());
  return server;
}

}  // namespace libkelvoran::ipc

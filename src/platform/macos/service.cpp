#include "platform/macos/service.h"

#include <cstdio>
#include <thread>

#include "common/custom_client.h"
#include "common/websocket_watcher.h"
#include "config/logging.h"
#include "ipc/handler.h"
#include "ipc/queries.h"
#include "ipc/server.h"
#include "log.h"
#include "main_queue.h"
#include "updater/scheduler.h"

namespace libkelvoran::platform::macos {

namespace {
constexpr std::string_view TARGET = "libkelvoran::platform::macos";
}

int run_service() {
  if (zqp_common::log::enabled(zqp_common::log::Level::Info, TARGET)) {
    zqp_common::log::info(TARGET, "Username: {}", current_username());
  }
  // The NAT test takes the proxy and "allow-websocket" from the user's main channel.
  common::set_socks_ws_fetcher([]() -> boost::asio::awaitable<void> { co_await ipc::get_socks_ws_async(); });
  // The update scheduler only once the channel is ours: a second instance,
  // started by hand, ends without having started anything.
  std::thread ipc_thread([] {
    auto r = ipc::start("_service", [] { updater::start_scheduler(); });
    if (!r) zqp_common::log::error(TARGET, "Failed to start ipc_service: {}", r.error().message);
    macos_shims::main_queue_stop(1);
  });
  ipc_thread.detach();
  // Desktop-control work is queued to the main thread; never block it.
  return macos_shims::main_queue_drain();
}

int service_main(int argc, char** argv) {
  common::load_custom_client();
  // The hardware-codec probe runs this executable in this mode. This build
  // has no codec library, so it finds nothing and delivers nothing; it never
  // becomes a second daemon.
  if (argc >= 2 && std::string_view(argv[1]) == "--check-hwcodec-config") return 0;
  if (argc >= 2 && std::string_view(argv[1]) == "--write-plists") {
    auto r = write_plists();
    if (r) return 0;
    std::fprintf(stderr, "Failed to write plists: %s\n", r.error().message.c_str());
    return 1;
  }
  // Our logger closes with its handle, so the handle lives as long as the process.
  static auto* log_handle = new std::optional<zqp_common::config::LogHandle>(zqp_common::config::init_log(false, "service"));
  (void)log_handle;
  return run_service();
}

}  // namespace libkelvoran::platform::macos

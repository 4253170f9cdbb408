#include "ipc/queries.h"

#include <unistd.h>

#include "config/paths.h"
#include "ipc/auth/ipc_auth.h"
#include "ipc/client.h"
#include "platform/macos/gui_session.h"
#include "rw_locked.h"

namespace libkelvoran::ipc {

namespace {

using zqp_common::config::Config2;

zqp_common::RwLocked<std::optional<std::filesystem::path>>& main_exe_override() {
  static auto* p = new zqp_common::RwLocked<std::optional<std::filesystem::path>>();
  return *p;
}

// A main channel we query must be served by our own uid: a local user who
// made the folder first must not feed us a proxy or options.
asio::awaitable<std::optional<Connection>> connect_own_main() {
  auto conn = co_await connect(1000, "");
  if (!conn) co_return std::nullopt;
  const auto uid = peer_uid(conn->native_handle());
  if (!uid || *uid != static_cast<uint32_t>(::geteuid())) co_return std::nullopt;
  co_return std::move(*conn);
}

}  // namespace

std::filesystem::path main_executable_path() {
  if (auto p = main_exe_override().get()) return *p;
  const std::string app = zqp_common::config::app_name();
  return "/Applications/" + app + ".app/Contents/MacOS/" + app;
}

void set_main_executable_path(std::optional<std::filesystem::path> path) { main_exe_override().set(std::move(path)); }

asio::awaitable<SocksWsPair> get_socks_ws_async() {
  if (auto conn = co_await connect_own_main()) {
    // A named local: GCC 12 destroys an aggregate temporary inside co_await twice.
    const Data request(data::SocksWs{});
    if (co_await conn->send(request)) {
      auto reply = co_await conn->next_timeout(1000);
      if (reply && *reply) {
        if (const auto* m = (*reply)->get<data::SocksWs>(); m && m->value) {
          SocksWsPair pair = *m->value;
          Config2::set_socks(pair.first);
          Config2::set_option("allow-websocket", pair.second);
          co_return pair;
        }
      }
    }
  }
  co_return SocksWsPair{Config2::get_socks(), Config2::get_option("allow-websocket")};
}

asio::awaitable<zqp_common::config::OptionMap> get_options_async() {
  if (auto conn = co_await connect_own_main()) {
    // A named local: GCC 12 destroys an aggregate temporary inside co_await twice.
    const Data request(data::Options{});
    if (co_await conn->send(request)) {
      auto reply = co_await conn->next_timeout(1000);
      if (reply && *reply) {
        if (const auto* m = (*reply)->get<data::Options>(); m && m->value) {
          zqp_common::config::OptionMap options(m->value->begin(), m->value->end());
          Config2::set_options(options);
          co_return options;
        }
      }
    }
  }
  co_return Config2::get_options();
}

bool direct_transport_enabled() { return !Config2::get_socks() && Config2::get_option("allow-websocket") != "Y"; }

asio::awaitable<Result<bool>> query_user_active_connections() {
  const auto uids = platform::macos::gui_session_uids();
  for (const uint32_t uid : uids) {
    auto conn = co_await connect_with_timeout(zqp_common::config::ipc_dir(uid, "") + "/ipc", 1000);
    if (conn) {
      const int fd = conn->native_handle();
      const auto server_uid = peer_uid(fd);
      const auto server_pid = peer_pid(fd);
      bool ok = server_uid && server_pid && *server_uid == uid;
      if (ok) {
        auto exe = peer_executable_path(*server_pid);
        char buf[PATH_MAX];
        const auto expected = main_executable_path();
        ok = exe && ::realpath(expected.c_str(), buf) != nullptr && same_file(*exe, buf);
      }
      if (!ok) {
        conn->close();
        conn = zqp_common::fail(fmt::format("Rejected user IPC peer for uid {}", uid));
      }
    }
    if (!conn) co_return zqp_common::fail(fmt::format("IPC connection failed for uid {}: {}", uid, conn.error().message));
    // A named local: GCC 12 destroys an aggregate temporary inside co_await twice.
    const Data request(data::HasNoActiveConns{});
    if (auto sent = co_await conn->send(request); !sent) {
      co_return zqp_common::fail(fmt::format("IPC send failed for uid {}: {}", uid, sent.error().message));
    }
    auto reply = co_await conn->next_timeout(1000);
    if (!reply) {
      co_return zqp_common::fail(fmt::format("active-connection IPC failed for uid {}: {}", uid, reply.error().message));
    }
    if (!*reply) co_return zqp_common::fail(fmt::format("active-connection IPC closed for uid {}", uid));
    const auto* m = (*reply)->get<data::HasNoActiveConns>();
    if (!m || !m->value) co_return zqp_common::fail(fmt::format("unexpected active-connection IPC response for uid {}", uid));
    conn->close();
    if (!*m->value) co_return false;
  }
  co_return true;
}

}  // namespace libkelvoran::ipc

#include "ipc/server.h"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "config/log_throttle.h"
#include "config/paths.h"
#include "ipc/auth/ipc_auth.h"
#include "ipc/client.h"
#include "ipc/handler.h"
#include "ipc/ipc_fs.h"
#include "log.h"
#include "text.h"

namespace libkelvoran::ipc {

namespace {

constexpr std::string_view TARGET = "libkelvoran::ipc";
constexpr std::string_view AUTH_TARGET = "libkelvoran::ipc::ipc_auth";

std::atomic<std::chrono::nanoseconds (*)()> throttle_clock_override{nullptr};

std::chrono::nanoseconds throttle_clock() {
  const auto c = throttle_clock_override.load();
  return c ? c() : zqp_common::config::LogThrottle::uptime();
}

zqp_common::config::LogThrottle& main_reject_throttle() {
  static auto& t = detail::new_throttle(std::chrono::seconds(5));
  return t;
}
zqp_common::config::LogThrottle& sync_reject_throttle() {
  static auto& t = detail::new_throttle(std::chrono::seconds(5));
  return t;
}
// A full descriptor table fails every accept; a peer may send frame after
// frame that the gate refuses. Both lines are throttled.
zqp_common::config::LogThrottle& accept_error_throttle() {
  static auto& t = detail::new_throttle(std::chrono::seconds(5));
  return t;
}
zqp_common::config::LogThrottle& non_sync_throttle() {
  static auto& t = detail::new_throttle(std::chrono::seconds(5));
  return t;
}
// A peer refused by the frame bounds of the protected channel: said at
// warning level, as any other refusal there, and throttled as those are.
zqp_common::config::LogThrottle& oversized_frame_throttle() {
  static auto& t = detail::new_throttle(std::chrono::seconds(5));
  return t;
}
zqp_common::config::LogThrottle& overdue_frame_throttle() {
  static auto& t = detail::new_throttle(std::chrono::seconds(5));
  return t;
}
// One line per ended connection would let a flood of peers write the log.
zqp_common::config::LogThrottle& closed_throttle() {
  static auto& t = detail::new_throttle(std::chrono::seconds(5));
  return t;
}

template <class T>
std::string some_or_none(const std::optional<T>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

bool is_installed() {
  auto exe = current_executable_path();
  if (!exe) return false;
  const std::string text = exe->string();
  if (!zqp_common::text::is_valid_utf8(text)) return false;
  return text.starts_with("/Applications/" + zqp_common::config::app_name() + ".app");
}

bool admit_main_peer(int fd) {
  const uid_t server_uid = ::geteuid();
  const auto uid = peer_uid(fd);
  bool admitted = false;
  if (uid) {
    if (*uid == 0) {
      admitted = true;
    } else if (*uid == server_uid) {
      admitted = !is_installed() || verify_peer_executable(peer_pid(fd), "").has_value();
    }
  }
  if (!admitted) {
    zqp_common::config::log_throttled(main_reject_throttle(), zqp_common::log::Level::Warn, AUTH_TARGET,
                                      "Rejected Unix main IPC connection: peer_uid={}, server_uid={}, peer_pid={}",
                                      some_or_none(uid), server_uid, some_or_none(peer_pid(fd)));
  }
  return admitted;
}

bool resource_exhausted(const boost::system::error_code& ec) {
  return ec == boost::system::errc::too_many_files_open || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == boost::system::errc::no_buffer_space || ec == boost::system::errc::not_enough_memory;
}

// The socket file as found at its path, to notice it removed or replaced.
struct SocketId {
  dev_t dev;
  ino_t ino;
  bool operator==(const SocketId&) const = default;
};
std::optional<SocketId> socket_id(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  return SocketId{st.st_dev, st.st_ino};
}

std::atomic<std::int64_t> socket_check_ms{5000};
std::atomic<std::uint64_t> partial_frame_ms{10'000};

// Shared by the accept loop and its watcher, which run on one strand.
struct SocketWatch {
  ipc_fs::Listener* listener = nullptr;
  std::optional<SocketId> id;
  bool lost = false;
  bool done = false;  // the loop listens on another socket now
};

// A folder removed under a running server (a careless rm -rf, a cleaner of
// /tmp) leaves its listener unreachable for good: the path is checked on a
// timer, and when it no longer leads to our socket the listener is closed,
// which wakes the accept loop. The folder's and socket's modes are repaired
// on the same timer.
asio::awaitable<void> watch_socket(std::shared_ptr<SocketWatch> watch, std::string postfix, std::string path) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!watch->done) {
    timer.expires_after(std::chrono::milliseconds(socket_check_ms.load()));
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec || watch->done) co_return;
    if (watch->id && socket_id(path) == watch->id) {
      // Still ours: a changed mode (chmod 700 on the folder) would lock the
      // users out until a restart.
      ipc_fs::repair_modes(postfix);
      continue;
    }
    watch->lost = true;
    boost::system::error_code ignored;
    watch->listener->close(ignored);
    co_return;
  }
}

}  // namespace

void detail::set_socket_check_interval(std::chrono::milliseconds interval) { socket_check_ms = interval.count(); }
void detail::set_partial_frame_limit(std::chrono::milliseconds limit) {
  partial_frame_ms = static_cast<std::uint64_t>(limit.count());
}

namespace {
struct ThrottleList {
  std::mutex mutex;
  std::vector<zqp_common::config::LogThrottle*> all;
};
ThrottleList& throttle_list() {
  static auto* list = new ThrottleList;
  return *list;
}
}  // namespace

zqp_common::config::LogThrottle& detail::new_throttle(std::chrono::seconds period) {
  auto* t = new zqp_common::config::LogThrottle(period, &throttle_clock);
  auto& list = throttle_list();
  std::lock_guard lock(list.mutex);
  list.all.push_back(t);
  return *t;
}

void detail::set_throttle_clock(std::chrono::nanoseconds (*clock)()) {
  throttle_clock_override.store(clock);
  auto& list = throttle_list();
  std::lock_guard lock(list.mutex);
  for (auto* t : list.all) t->reset();
}
std::chrono::nanoseconds detail::throttle_now() { return throttle_clock(); }

std::optional<uint32_t> peer_credentials(Connection& conn) { return peer_uid(conn.native_handle()); }

namespace unix_credentials {

asio::awaitable<Result<void>> verify_sync_client(Connection& conn) {
  const auto uid = peer_uid(conn.native_handle());
  if (!uid) co_return zqp_common::fail("Missing sync client UID");
  if (*uid == 0) co_return Result<void>{};
  const auto pid = peer_pid(conn.native_handle());
  if (!pid) co_return zqp_common::fail("Missing sync client PID");
  auto main = co_await connect_with_timeout(zqp_common::config::ipc_dir(*uid, "") + "/ipc", 1000);
  if (!main) co_return std::unexpected(main.error());
  const auto server_uid = peer_uid(main->native_handle());
  const auto server_pid = peer_pid(main->native_handle());
  main->close();
  if (!server_uid || !server_pid || *server_uid != *uid || *server_pid != *pid) {
    co_return zqp_common::fail("Expected the user main IPC server");
  }
  co_return Result<void>{};
}

}  // namespace unix_credentials

asio::awaitable<void> handle_connection(Connection conn, std::string postfix) {
  const bool gated = postfix == "_service";
  if (gated) {
    // Any local user may connect here: a frame is never larger than a
    // configuration push needs, and a begun one must be finished in time.
    conn.set_max_frame(SERVICE_FRAME_MAX);
    conn.set_partial_frame_limit(partial_frame_ms.load());
  }
  for (;;) {
    auto item = co_await conn.next();
    if (!item) {
      if (gated && conn.frame_fault() == Connection::FrameFault::TooLarge) {
        zqp_common::config::log_throttled(oversized_frame_throttle(), zqp_common::log::Level::Warn, TARGET,
                                          "Closed a protected _service IPC connection: its frame is larger than the {} "
                                          "bytes the channel takes: postfix={}, peer_uid={}",
                                          SERVICE_FRAME_MAX, postfix, some_or_none(peer_credentials(conn)));
      } else if (gated && conn.frame_fault() == Connection::FrameFault::TooSlow) {
        zqp_common::config::log_throttled(overdue_frame_throttle(), zqp_common::log::Level::Warn, TARGET,
                                          "Closed a protected _service IPC connection: the rest of its frame did not "
                                          "arrive within {} ms: postfix={}, peer_uid={}",
                                          partial_frame_ms.load(), postfix, some_or_none(peer_credentials(conn)));
      }
      zqp_common::config::log_throttled(closed_throttle(), zqp_common::log::Level::Trace, TARGET,
                                        "ipc '{}' connection closed: {}", postfix, item.error().message);
      co_return;
    }
    if (!*item) {
      if (gated) co_return;
      continue;
    }
    Data data = std::move(**item);
    if (gated) {
      if (!data.get<data::SyncConfig>()) {
        if (zqp_common::log::enabled(zqp_common::log::Level::Warn, TARGET)) {
          zqp_common::config::log_throttled(non_sync_throttle(), zqp_common::log::Level::Warn, TARGET,
                                            "Rejected non-sync data on protected _service IPC channel: postfix={}, "
                                            "data_kind=Discriminant({}), peer_uid={}",
                                            postfix, data.index(), some_or_none(peer_credentials(conn)));
        }
        co_return;
      }
      auto verified = co_await unix_credentials::verify_sync_client(conn);
      if (!verified) {
        zqp_common::config::log_throttled(sync_reject_throttle(), zqp_common::log::Level::Warn, AUTH_TARGET,
                                          "Rejected service sync client: {}", verified.error().message);
        co_return;
      }
    }
    co_await handle(std::move(data), conn);
  }
}

asio::awaitable<Result<void>> accept_loop(std::string postfix, std::function<void(const Result<void>&)> on_listening) {
  // Held while this loop serves; a second instance finds it taken.
  ipc_fs::ChannelLock lock;
  auto listener = co_await ipc_fs::new_listener(postfix, lock);
  if (on_listening) on_listening(listener ? Result<void>{} : Result<void>(std::unexpected(listener.error())));
  if (!listener) co_return std::unexpected(listener.error());
  auto& ctx = static_cast<asio::io_context&>(listener->get_executor().context());
  const bool protected_channel = zqp_common::config::is_protected_postfix(postfix);
  const std::string socket_path = zqp_common::config::ipc_path(postfix);
  auto watch = std::make_shared<SocketWatch>();
  watch->listener = &*listener;
  watch->id = socket_id(socket_path);
  asio::co_spawn(co_await asio::this_coro::executor, watch_socket(watch, postfix, socket_path), asio::detached);
  for (;;) {
    auto [ec, socket] = co_await listener->async_accept(asio::make_strand(ctx), asio::as_tuple(asio::use_awaitable));
    if (watch->lost) {
      // The socket's path no longer leads here: listen afresh (the folder is
      // made again); if that fails the error ends the server, and with it
      // the service, which launchd then restarts.
      zqp_common::log::warn(TARGET, "IPC socket {} was removed or replaced; listening again", socket_path);
      boost::system::error_code ignored;
      listener->close(ignored);
      listener = co_await ipc_fs::new_listener(postfix, lock);
      if (!listener) co_return std::unexpected(listener.error());
      watch->done = true;
      watch = std::make_shared<SocketWatch>();
      watch->listener = &*listener;
      watch->id = socket_id(socket_path);
      asio::co_spawn(co_await asio::this_coro::executor, watch_socket(watch, postfix, socket_path), asio::detached);
      continue;
    }
    if (ec) {
      zqp_common::config::log_throttled(accept_error_throttle(), zqp_common::log::Level::Error, TARGET,
                                        "Couldn't get client: {}", os_error_text(ec));
      if (resource_exhausted(ec)) {
        // A full descriptor table would otherwise spin this loop.
        asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      continue;
    }
    const int fd = socket.native_handle();
    bool admitted = true;
    if (protected_channel) {
      admitted = ipc_auth::authorize_service_peer(fd, postfix);
    } else if (postfix.empty()) {
      admitted = admit_main_peer(fd);
    }
    if (!admitted) continue;  // the socket closes here
    auto ex = socket.get_executor();
    asio::co_spawn(ex, handle_connection(Connection(std::move(socket)), postfix), asio::detached);
  }
}

Result<void> start(const std::string& postfix, std::function<void()> on_serving) {
  asio::io_context ctx;
  std::promise<Result<void>> done;
  auto finished = done.get_future();
  auto listening = [on_serving = std::move(on_serving)](const Result<void>& r) {
    if (r && on_serving) on_serving();
  };
  // One strand for the accept loop and its socket watcher.
  asio::co_spawn(asio::make_strand(ctx), accept_loop(postfix, std::move(listening)), [&](std::exception_ptr e, Result<void> r) {
    done.set_value(e ? Result<void>(zqp_common::fail("ipc accept loop failed")) : std::move(r));
  });
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < n; ++i) workers.emplace_back([&] { ctx.run(); });
  std::thread waiter([&] {
    finished.wait();
    ctx.stop();
  });
  ctx.run();
  waiter.join();
  for (auto& t : workers) t.join();
  return finished.get();
}

Result<std::unique_ptr<ServerHandle>> ServerHandle::launch(std::string postfix, unsigned threads) {
  std::unique_ptr<ServerHandle> handle(new ServerHandle);
  std::promise<Result<void>> ready;
  auto listening = ready.get_future();
  asio::co_spawn(asio::make_strand(handle->ctx_),
                 accept_loop(std::move(postfix), [&](const Result<void>& r) { ready.set_value(r); }), asio::detached);
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < threads; ++i) handle->threads_.emplace_back([h = handle.get()] { h->ctx_.run(); });
  auto r = listening.get();
  if (!r) return std::unexpected(r.error());
  return handle;
}

ServerHandle::~ServerHandle() {
  ctx_.stop();
  for (auto& t : threads_) t.join();
}

}  // namespace libkelvoran::ipc

#include "ipc/client.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <sys/socket.h>
#include <sys/un.h>

#include "config/paths.h"
#include "peer_credentials.h"
#include "timeout.h"

namespace libkelvoran::ipc {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
}

std::optional<uint32_t> peer_uid(int fd) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (::getpeereid(fd, &uid, &gid) != 0) return std::nullopt;
  return static_cast<uint32_t>(uid);
}

std::optional<int32_t> peer_pid(int fd) {
  int32_t pid = 0;
  socklen_t len = sizeof pid;
  if (macos_shims::local_getsockopt(fd, SOL_LOCAL, LOCAL_PEERPID, &pid, &len) != 0 || pid < 1) return std::nullopt;
  return pid;
}

asio::awaitable<Result<Connection>> connect_with_timeout(std::string path, std::uint64_t ms) {
  if (path.find('\0') != std::string::npos || path.size() > 103) {
    co_return zqp_common::fail(fmt::format("invalid socket path: {}", path));
  }
  auto ex = co_await asio::this_coro::executor;
  const asio::local::stream_protocol::endpoint endpoint(path);
  const auto deadline = zqp_common::deadline_after(ms);
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    UnixSocket socket(ex);
    boost::system::error_code ec;
    socket.open(asio::local::stream_protocol(), ec);
    if (ec) co_return zqp_common::fail(os_error_text(ec));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto result = co_await zqp_common::timeout(static_cast<std::uint64_t>(std::max<std::int64_t>(left.count(), 0)),
                                               socket.async_connect(endpoint, use_tuple));
    if (!result) {
      socket.close(ec);
      co_return zqp_common::fail(std::string(zqp_common::ELAPSED_TEXT));
    }
    auto [err] = *result;
    // A full listen queue: the non-blocking connect ends with EAGAIN, which
    // reads as done, and the socket is left unconnected. The server is alive
    // but busy: try again until the time is up.
    sockaddr_un peer{};
    socklen_t len = sizeof peer;
    const bool busy = err == asio::error::would_block || err == asio::error::try_again ||
                      (!err && ::getpeername(socket.native_handle(), reinterpret_cast<sockaddr*>(&peer), &len) != 0 &&
                       errno == ENOTCONN);
    if (!busy) {
      if (err) co_return zqp_common::fail(os_error_text(err));
      co_return Connection(std::move(socket));
    }
    socket.close(ec);
    if (std::chrono::steady_clock::now() + pause >= deadline) co_return zqp_common::fail(std::string(BUSY_TEXT));
    asio::steady_timer timer(ex, pause);
    co_await timer.async_wait(use_tuple);
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

asio::awaitable<Result<Connection>> verify_service_peer(std::uint64_t ms) {
  auto conn = co_await connect_with_timeout(zqp_common::config::ipc_path("_service"), ms);
  if (!conn) co_return std::unexpected(conn.error());  // Unavailable: same text
  const auto uid = peer_uid(conn->native_handle());
  if (!uid || *uid != 0) {
    conn->close();
    co_return zqp_common::fail("Unix IPC service peer is not root");
  }
  co_return std::move(*conn);
}

asio::awaitable<Result<Connection>> connect(std::uint64_t ms, std::string postfix) {
  if (postfix == "_service") co_return co_await verify_service_peer(ms);
  co_return co_await connect_with_timeout(zqp_common::config::ipc_path(postfix), ms);
}

}  // namespace libkelvoran::ipc

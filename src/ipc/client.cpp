#include "ipc/client.h"

#include "config/paths.h"
#include "peer_credentials.h"
#include "timeout.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/un.h>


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
  UnixSocket socket(ex);
  boost::system::error_code ec;
  socket.open(asio::local::stream_protocol(), ec);
  if (ec) co_return zqp_common::fail(os_error_text(ec));
  const asio::local::stream_protocol::endpoint endpoint(path);
  auto result = co_await zqp_common::timeout(ms, socket.async_connect(endpoint, use_tuple));
  if (!result) {
    socket.close(ec);
    co_return zqp_common::fail(std::string(zqp_common::ELAPSED_TEXT));
  }
  if (auto [err] = *result; err) co_return zqp_common::fail(os_error_text(err));
  co_return Connection(std::move(socket));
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

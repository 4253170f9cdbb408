#include "tcp/connect.h"

#include <charconv>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <sys/socket.h>

#include "timeout.h"

namespace zqp_common::tcp {

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<boost::system::error_code> connect_once(Socket& socket, Endpoint remote) {
  auto [ec] = co_await socket.async_connect(remote, use_tuple);
  co_return ec;
}

}  // namespace

Endpoint any_local_for(const Endpoint& remote) {
  return remote.address().is_v6() ? Endpoint(asio::ip::address_v6::any(), 0) : Endpoint(asio::ip::address_v4::any(), 0);
}

stream::IoResult<Socket> create_socket(const asio::any_io_executor& executor, const Endpoint& local) {
  Socket socket(executor);
  boost::system::error_code ec;
  socket.open(local.protocol(), ec);
  if (ec) return std::unexpected(stream::io_error(ec));
  socket.native_non_blocking(true, ec);
  if (ec) return std::unexpected(stream::io_error(ec));
  const int one = 1;
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socket.bind(local, ec);
  if (ec) return std::unexpected(stream::io_error(ec));  // the socket closes with its owner
  return socket;
}

asio::awaitable<stream::IoResult<std::vector<Endpoint>>> resolve(std::string host, std::uint16_t port) {
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(host, ec);
  if (!ec) co_return std::vector<Endpoint>{Endpoint(ip, port)};

  using Results = asio::ip::tcp::resolver::results_type;
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, Results)>;
  auto executor = co_await asio::this_coro::executor;
  auto channel = std::make_shared<Channel>(executor, 1);
  auto resolver = std::make_shared<asio::ip::tcp::resolver>(executor);
  // The handler keeps the resolver and the channel alive; when nobody waits
  // any more its answer lands in the channel and is dropped with it.
  resolver->async_resolve(host, std::to_string(port),
                          [channel, resolver](boost::system::error_code rec, Results results) {
                            channel->try_send(rec, std::move(results));
                          });
  // A resolver failure and a cancelled wait both arrive as the error code.
  auto [ec2, results] = co_await channel->async_receive(use_tuple);
  if (ec2) co_return std::unexpected(stream::io_error(ec2));
  std::vector<Endpoint> out;
  for (const auto& entry : results) out.push_back(entry.endpoint());
  co_return out;
}

asio::awaitable<Result<Socket>> connect_socket(const Endpoint& local, const Endpoint& remote, std::uint64_t timeout_ms) {
  auto socket = create_socket(co_await asio::this_coro::executor, local);
  if (!socket) co_return fail(socket.error().message);
  auto done = co_await timeout(timeout_ms, connect_once(*socket, remote));
  if (!done) co_return fail(std::string(ELAPSED_TEXT));
  if (*done) co_return fail(stream::io_error(*done).message);
  boost::system::error_code ignored;
  socket->set_option(asio::ip::tcp::no_delay(true), ignored);
  co_return std::move(*socket);
}

Result<std::pair<std::string, std::uint16_t>> split_host_port(std::string_view target) {
  const auto colon = target.rfind(':');
  if (colon == std::string_view::npos) return fail("invalid socket address");
  std::string_view host = target.substr(0, colon);
  const std::string_view port_text = target.substr(colon + 1);
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size())
    return fail("invalid port value");
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return fail("invalid socket address");
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return fail("invalid socket address");
  }
  return std::pair{std::string(host), port};
}

asio::awaitable<Result<TcpConnection>> connect_direct(std::string target, std::optional<Endpoint> local,
                                                      std::uint64_t timeout_ms) {
  auto parts = split_host_port(target);
  if (!parts) co_return std::unexpected(parts.error());
  auto addresses = co_await resolve(parts->first, parts->second);
  if (!addresses) co_return fail(addresses.error().message);
  co_return co_await connect_each(target, *addresses, local, timeout_ms);
}

asio::awaitable<Result<TcpConnection>> connect_each(const std::string& target, const std::vector<Endpoint>& addresses,
                                                    std::optional<Endpoint> local, std::uint64_t timeout_ms) {
  std::optional<std::string> last_error;
  for (const auto& remote : addresses) {
    auto socket = co_await connect_socket(local.value_or(any_local_for(remote)), remote, timeout_ms);
    if (!socket) {
      last_error = socket.error().message;
      continue;
    }
    boost::system::error_code ec;
    const auto local_address = socket->local_endpoint(ec);
    if (ec) co_return fail(stream::io_error(ec).message);
    co_return TcpConnection{std::make_unique<stream::TcpByteStream>(std::move(*socket)), local_address};
  }
  if (last_error) co_return fail(fmt::format("Failed to connect to {}: {}", target, *last_error));
  co_return fail(fmt::format("Failed to connect to {}", target));
}

}  // namespace zqp_common::tcp

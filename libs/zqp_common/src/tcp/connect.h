// Outgoing TCP: the socket every outgoing connection starts from, name
// resolution that never blocks an I/O thread, and the direct connect that
// tries each resolved address in turn.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "error.h"
#include "stream.h"

namespace zqp_common::tcp {

namespace asio = boost::asio;
using Endpoint = asio::ip::tcp::endpoint;
using Socket = asio::ip::tcp::socket;

// A non-blocking socket of the local address's family with SO_REUSEPORT and
// SO_REUSEADDR on (failures to set them are ignored), bound to `local`.
stream::IoResult<Socket> create_socket(const asio::any_io_executor& executor, const Endpoint& local);

inline stream::IoResult<Socket> create_bound_socket(const asio::any_io_executor& executor, const Endpoint& local) {
  return create_socket(executor, local);
}

// The unspecified address of the family of `remote`, port 0.
Endpoint any_local_for(const Endpoint& remote);

// Resolves with the system resolver off the I/O threads; an IP literal comes
// back as it is. A caller that gives up (cancellation) returns at once and the
// late answer is dropped.
asio::awaitable<stream::IoResult<std::vector<Endpoint>>> resolve(std::string host, std::uint16_t port);

// Connects a socket made by `create_socket` to `remote` within `timeout_ms`
// (counted from now), then switches Nagle's algorithm off. The error text is
// the socket error's, or "deadline has elapsed".
asio::awaitable<Result<Socket>> connect_socket(const Endpoint& local, const Endpoint& remote, std::uint64_t timeout_ms);

// A connected byte stream and the local address of its TCP connection (the
// one to the proxy when a proxy carries it).
struct TcpConnection {
  std::unique_ptr<stream::ByteStream> stream;
  Endpoint local_address;
};

// Direct connect to "host:port": every resolved address in order, each with
// the whole timeout. Failures read "Failed to connect to " + target + ": " +
// the last error, or "Failed to connect to " + target when nothing resolved.
asio::awaitable<Result<TcpConnection>> connect_direct(std::string target, std::optional<Endpoint> local,
                                                      std::uint64_t timeout_ms);

// The loop of `connect_direct` over already resolved addresses.
asio::awaitable<Result<TcpConnection>> connect_each(const std::string& target, const std::vector<Endpoint>& addresses,
                                                    std::optional<Endpoint> local, std::uint64_t timeout_ms);

// Splits "host:port" ("[v6]:port" too) for the resolver.
Result<std::pair<std::string, std::uint16_t>> split_host_port(std::string_view target);

}  // namespace zqp_common::tcp

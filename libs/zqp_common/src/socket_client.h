// Outgoing connections to servers: the TCP connect through the configured
// proxy or directly, and the default-port rule for server addresses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "error.h"
#include "proxy.h"
#include "stream.h"
#include "tcp/connect.h"

namespace zqp_common::socket_client {

namespace asio = boost::asio;

// Where the proxy setting in force comes from, read anew for every connect:
// `config::Config2::get_socks` unless a test installs its own.
using ProxySource = std::function<std::optional<config::Socks5Server>()>;
void set_proxy_source(ProxySource source);
std::optional<config::Socks5Server> proxy_setting();

// TCP to "host:port" within `timeout_ms` per attempt (per step through a
// proxy). With a proxy configured its failures are final: no direct try.
// The stream has no cipher and a send timeout of 0.
asio::awaitable<Result<stream::Stream>> connect_tcp_local(std::optional<tcp::Endpoint> local, std::string target,
                                                              std::uint64_t timeout_ms);

// The entry of every outgoing server connection: a "webrtc://" endpoint opens
// a WebRTC session (not relay-only); a target that `build_server_url` turns
// into a "ws://" or "wss://" URL a WebSocket connection; every other target
// goes unchanged to `connect_tcp_local`. A failed route is not retried over
// another transport.
asio::awaitable<Result<stream::Stream>> connect_tcp(std::string target, std::uint64_t timeout_ms);

// "host" + ":" + port unless the host already names one; bare IPv6 addresses
// get brackets.
std::string add_default_port(std::string_view host, std::int32_t port);

}  // namespace zqp_common::socket_client

// Server addresses ("host:port", "[v6]:port") and the WebSocket URLs that
// reach them when "allow-websocket" is on: pure text rules that never fail;
// any input that does not fit comes back unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zqp_common::websocket {

// Host and port of an address; a bracketed IPv6 host keeps its brackets.
// None for a bare IPv6 text, a text without ":", extra colons or a port that
// is not a positive 32-bit integer.
std::optional<std::pair<std::string, std::int32_t>> split_host_port(std::string_view address);

// The WebSocket URL of a server address ("ws://10.0.0.5:21118",
// "wss://myserver/ws/id", "ws://myserver:8080/ws/relay"), or the endpoint
// unchanged when WebSocket is off or the text is no server address.
std::string build_server_url(std::string_view endpoint);

// Whole-text matches of the two address patterns.
bool is_ipv4_address(std::string_view text);
bool is_ipv6_address(std::string_view text);

}  // namespace zqp_common::websocket

namespace zqp_common::socket_client {

// The address with its port moved by `offset` (no bound on the sum), or the
// address unchanged when it has no usable port.
std::string shift_port(std::string_view address, std::int32_t offset);

}  // namespace zqp_common::socket_client

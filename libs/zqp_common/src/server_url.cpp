#include "server_url.h"

#include <charconv>
#include <chrono>
#include <vector>

#include <re2/re2.h>

#include "config/config2.h"
#include "config/log_throttle.h"
#include "log.h"

namespace zqp_common::websocket {

namespace {

constexpr std::string_view TARGET = "zqp_common::websocket";
constexpr std::int32_t DEFAULT_RENDEZVOUS_PORT = 21116;

constexpr const char* IPV4_PATTERN =
    R"(^(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.)"
    R"((?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)(:\d+)?$)";
constexpr const char* IPV6_PATTERN =
    R"(^((([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4})|(\[([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4}\]:\d+))$)";

bool full_match(std::string_view text, const char* pattern) {
  static const auto* compiled = new std::vector<std::pair<const char*, RE2*>>{
      {IPV4_PATTERN, new RE2(IPV4_PATTERN, RE2::Quiet)},
      {IPV6_PATTERN, new RE2(IPV6_PATTERN, RE2::Quiet)},
  };
  for (const auto& [p, re] : *compiled) {
    if (p == pattern) return re->ok() && RE2::FullMatch(re2::StringPiece(text.data(), text.size()), *re);
  }
  return false;
}

std::vector<std::string_view> split_all(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + sep.size();
  }
}

// A decimal signed 32-bit integer (optional sign) above 0.
std::optional<std::int32_t> positive_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

struct Split {
  std::string first;  // without the closing bracket for the bracketed form
  std::int32_t port;
  bool bracketed;
};

std::optional<Split> split(std::string_view address) {
  if (is_ipv6_address(address)) {
    if (address.empty() || address.front() != '[') return std::nullopt;
    const auto pieces = split_all(address, "]:");
    if (pieces.size() != 2) return std::nullopt;
    const auto port = positive_port(pieces[1]);
    if (!port) return std::nullopt;
    return Split{std::string(pieces[0]), *port, true};
  }
  if (address.find(':') == std::string_view::npos) return std::nullopt;
  const auto pieces = split_all(address, ":");
  if (pieces.size() != 2) return std::nullopt;
  const auto port = positive_port(pieces[1]);
  if (!port) return std::nullopt;
  return Split{std::string(pieces[0]), *port, false};
}

std::string host_of(std::string_view address) {
  const auto parts = split_host_port(address);
  return parts ? parts->first : std::string(address);
}

bool equal_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An unsigned 16-bit number: optional "+", decimal digits only.
std::optional<std::uint16_t> parse_u16(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint16_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

config::LogThrottle& invalid_port_throttle() {
  static auto* throttle = new config::LogThrottle(std::chrono::seconds(60));
  return *throttle;
}

std::string port_part(std::string_view host) {
  const std::string value = config::Config2::get_option("websocket-port");
  if (value.empty()) return {};
  const std::string servers[] = {
      config::FIRST_SERVER_OVERRIDE().get(),
      config::Config2::get_option("custom-rendezvous-server"),
      config::SECOND_SERVER_OVERRIDE().get(),
      config::Config2::get_option("relay-server"),
  };
  bool configured = false;
  for (const auto& server : servers) {
    if (equal_ignore_ascii_case(host, host_of(server))) {
      configured = true;
      break;
    }
  }
  if (!configured) return {};
  const auto port = parse_u16(value);
  if (port && *port != 0) return fmt::format(":{}", *port);
  config::log_throttled(invalid_port_throttle(), log::Level::Warn, TARGET, "Ignoring invalid {}: {}",
                        "websocket-port", value);
  return {};
}

}  // namespace

bool is_ipv4_address(std::string_view text) { return full_match(text, IPV4_PATTERN); }
bool is_ipv6_address(std::string_view text) { return full_match(text, IPV6_PATTERN); }

std::optional<std::pair<std::string, std::int32_t>> split_host_port(std::string_view address) {
  auto parts = split(address);
  if (!parts) return std::nullopt;
  if (parts->bracketed) parts->first += ']';
  return std::pair{std::move(parts->first), parts->port};
}

std::string build_server_url(std::string_view endpoint) {
  if (config::Config2::get_option("allow-websocket") != "Y") return std::string(endpoint);
  if (endpoint.empty()) return {};
  if (endpoint.starts_with("ws://") || endpoint.starts_with("wss://")) return std::string(endpoint);
  const auto parts = split_host_port(endpoint);
  if (!parts) return std::string(endpoint);
  const auto& [host, port] = *parts;

  std::int64_t rendezvous_port = DEFAULT_RENDEZVOUS_PORT;
  if (const auto r = split_host_port(config::Config2::get_rendezvous_server())) rendezvous_port = r->second;
  const std::int64_t p = port;
  const std::int64_t ws_port = (p + 1 == rendezvous_port) ? p + 3 : p + 2;

  if (is_ipv4_address(endpoint) || is_ipv6_address(endpoint)) return fmt::format("ws://{}:{}", host, ws_port);

  const std::string_view path = (p == rendezvous_port || p + 1 == rendezvous_port) ? "/ws/id" : "/ws/relay";
  const std::string scheme = config::Config2::get_option("api-server").starts_with("https") ? "wss" : "ws";
  return fmt::format("{}://{}{}{}", scheme, host, port_part(host), path);
}

}  // namespace zqp_common::websocket

namespace zqp_common::socket_client {

std::string shift_port(std::string_view address, std::int32_t offset) {
  const auto parts = websocket::split_host_port(address);
  if (!parts) return std::string(address);
  const std::int64_t shifted = static_cast<std::int64_t>(parts->second) + offset;
  return fmt::format("{}:{}", parts->first, shifted);
}

}  // namespace zqp_common::socket_client

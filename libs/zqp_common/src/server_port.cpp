#include "server_port.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

namespace zqp_common::socket_client {

namespace {

std::optional<std::int64_t> positive_port(std::string_view text) {
  std::int64_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port <= 0) return std::nullopt;
  return port;
}

}  // namespace

std::string increase_port(std::string_view host, std::int32_t offset) {
  if (host.starts_with('[')) {
    const auto close = host.find("]:");
    if (close != std::string_view::npos) {
      if (auto port = positive_port(host.substr(close + 2))) {
        return fmt::format("{}]:{}", host.substr(0, close), *port + offset);
      }
    }
    return std::string(host);
  }
  if (std::count(host.begin(), host.end(), ':') == 1) {
    const auto colon = host.find(':');
    if (auto port = positive_port(host.substr(colon + 1))) return fmt::format("{}:{}", host.substr(0, colon), *port + offset);
  }
  return std::string(host);
}

}  // namespace zqp_common::socket_client

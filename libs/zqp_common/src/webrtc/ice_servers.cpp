#include "webrtc/ice_servers.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>

#include "log.h"
#include "proxy.h"
#include "text.h"

namespace zqp_common::webrtc {

namespace {

constexpr std::string_view TARGET = "zqp_common::webrtc";
constexpr uint16_t DEFAULT_PORT = 3478;

struct DefaultEntry {
  std::mutex mutex;
  // Public services that answer over IPv6 too: the public-IPv6 probe asks
  // the same four.
  IceServer entry{{"stun:stun.cloudflare.com:3478", "stun:stun.l.google.com:19302", "stun:stun.sipgate.net:3478",
                   "stun:stun.nextcloud.com:443"},
                  {},
                  {}};
};

DefaultEntry& default_entry() {
  static auto* entry = new DefaultEntry;
  return *entry;
}

// Decimal that fits 16 bits, a leading "+" allowed.
std::optional<uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoded, then made UTF-8 with each invalid sequence replaced.
std::string decode_user_info(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
    if (ok && len > 1) ok = zqp_common::text::is_valid_utf8(bytes.substr(i, len));
    if (ok) {
      out.append(bytes, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

struct HostPort {
  std::string host;
  uint16_t port = DEFAULT_PORT;
};

// The form without "//": host[:port] or [v6]:port after the scheme's ":".
std::optional<HostPort> opaque_host_port(std::string_view rest) {
  rest = rest.substr(0, rest.find_first_of("?#"));
  HostPort out;
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(rest.substr(0, close + 1));
    const std::string_view after = rest.substr(close + 1);
    if (after.starts_with(':'))
      if (auto port = parse_port(after.substr(1))) out.port = *port;
    return out;
  }
  const auto colons = std::count(rest.begin(), rest.end(), ':');
  if (colons >= 2) {
    log::warn(TARGET, "Ignoring ICE server {}: bracket IPv6 literals as [addr]:port", rest);
    return std::nullopt;
  }
  if (colons == 0) {
    out.host = std::string(rest);
    return out;
  }
  const size_t colon = rest.find(':');
  auto port = parse_port(rest.substr(colon + 1));
  if (!port) {
    log::warn(TARGET, "Ignoring ICE server {}: invalid port", rest);
    return std::nullopt;
  }
  out.host = std::string(rest.substr(0, colon));
  out.port = *port;
  return out;
}

}  // namespace

IceServer DEFAULT_STUN_SERVERS() {
  auto& d = default_entry();
  std::lock_guard lock(d.mutex);
  return d.entry;
}

void set_default_stun_servers(IceServer entry) {
  auto& d = default_entry();
  std::lock_guard lock(d.mutex);
  d.entry = std::move(entry);
}

std::vector<IceServer> parse_ice_servers(std::string_view option) {
  std::vector<IceServer> out;
  bool has_stun = false;
  size_t start = 0;
  while (true) {
    const size_t comma = option.find(',', start);
    std::string_view item = option.substr(start, comma == std::string_view::npos ? option.npos : comma - start);
    start = comma + 1;
    [&] {
      auto url = proxy::parse_whatwg_url(item);
      if (!url) return;
      const std::string& scheme = url->scheme;
      if (scheme != "stun" && scheme != "stuns" && scheme != "turn" && scheme != "turns") return;
      HostPort where;
      std::string username, credential;
      if (url->has_host()) {
        where.host = url->host;
        where.port = url->port.value_or(DEFAULT_PORT);
        username = decode_user_info(url->username);
        credential = decode_user_info(url->password);
      } else {
        // The text after "scheme:" in the item as written (trimmed).
        const std::string trimmed = [&] {
          std::string_view t = item;
          while (!t.empty() && static_cast<unsigned char>(t.front()) <= 0x20) t.remove_prefix(1);
          while (!t.empty() && static_cast<unsigned char>(t.back()) <= 0x20) t.remove_suffix(1);
          return std::string(t);
        }();
        auto found = opaque_host_port(std::string_view(trimmed).substr(trimmed.find(':') + 1));
        if (!found) return;
        where = std::move(*found);
      }
      if (where.host.empty()) return;
      if ((scheme == "turn" || scheme == "turns") && (username.empty() || credential.empty())) {
        log::warn(TARGET, "Ignoring TURN server without credentials: {}:{}:{} (use {}://user:pass@host:port)", scheme,
                  where.host, where.port, scheme);
        return;
      }
      if (scheme == "stun" || scheme == "stuns") has_stun = true;
      out.push_back({{fmt::format("{}:{}:{}", scheme, where.host, where.port)}, std::move(username),
                     std::move(credential)});
    }();
    if (comma == std::string_view::npos) break;
  }
  if (!has_stun) out.insert(out.begin(), DEFAULT_STUN_SERVERS());
  return out;
}

}  // namespace zqp_common::webrtc

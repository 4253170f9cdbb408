#include "proxy.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <arpa/inet.h>
#include <boost/asio/ip/address.hpp>

#include "base64.h"
#include "log.h"
#include "text.h"
#include "timeout.h"
#include "verifier.h"

namespace zqp_common::proxy {

namespace {

constexpr std::string_view TARGET = "zqp_common::proxy";

using IoError = stream::IoError;
using IoErrorKind = stream::IoErrorKind;

// ---- URL parsing -----------------------------------------------------------

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}
bool is_special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

void percent_encode_into(std::string& out, unsigned char c) { out += fmt::format("%{:02X}", c); }

bool in_userinfo_set(unsigned char c) {
  if (c < 0x20 || c > 0x7E) return true;
  return std::string_view(" \"#<>?`{}/:;=@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string encode_userinfo(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (in_userinfo_set(c)) percent_encode_into(out, c);
    else out += static_cast<char>(c);
  }
  return out;
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// One IPv4 part: decimal, 0x-hex or 0-octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    base = 8;
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_value(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFull * 256) return std::nullopt;  // far out of range already
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    if (part.empty()) return std::unexpected("invalid IPv4 address");
    auto n = ipv4_number(part);
    if (!n) return std::unexpected("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::unexpected("invalid IPv4 address");
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255, (address >> 8) & 255, address & 255);
}

std::expected<std::string, std::string> parse_ipv6(std::string_view inner) {
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET6, std::string(inner).c_str(), bytes.data()) != 1) return std::unexpected("invalid IPv6 address");
  std::array<unsigned, 8> pieces{};
  for (int i = 0; i < 8; ++i) pieces[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

bool forbidden_host_char(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' ||
         std::string_view("#/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}
bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F; }

}  // namespace

std::string Url::href() const {
  std::string out = scheme + ":";
  if (has_host()) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += fmt::format(":{}", *port);
  }
  return out + path;
}

std::expected<Url, std::string> parse_whatwg_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces go, tabs and newlines anywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') text += c;

  Url url;
  std::size_t i = 0;
  if (text.empty() || !is_alpha(text[0])) return std::unexpected("relative URL without a base");
  while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) ++i;
  if (i == text.size() || text[i] != ':') return std::unexpected("relative URL without a base");
  for (std::size_t k = 0; k < i; ++k) url.scheme += lower(text[k]);
  std::string_view rest = std::string_view(text).substr(i + 1);
  const bool special = is_special(url.scheme);

  std::string_view authority;
  if (special) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    const auto end = rest.find_first_of("/\\?#");
    authority = rest.substr(0, end);
    url.path = end == std::string_view::npos ? std::string() : std::string(rest.substr(end));
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    authority = rest.substr(0, end);
    url.path = end == std::string_view::npos ? std::string() : std::string(rest.substr(end));
  } else {
    url.path = std::string(rest);
    return url;
  }

  bool at_sign_seen = false;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    at_sign_seen = true;
    const auto userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    const auto colon = userinfo.find(':');
    url.username = encode_userinfo(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) url.password = encode_userinfo(userinfo.substr(colon + 1));
  }

  std::string_view host = authority;
  std::string_view port_text;
  bool has_port = false;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return std::unexpected("invalid IPv6 address");
    const auto after = host.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("invalid port number");
      port_text = after.substr(1);
      has_port = true;
    }
    host = host.substr(0, close + 1);
  } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    port_text = host.substr(colon + 1);
    has_port = true;
    host = host.substr(0, colon);
  }
  // An empty host before a port or after credentials is no host at all.
  if (host.empty() && (has_port || at_sign_seen)) return std::unexpected("empty host");
  if (has_port && !port_text.empty()) {
    if (!std::all_of(port_text.begin(), port_text.end(), is_digit)) return std::unexpected("invalid port number");
    std::uint32_t value = 0;
    for (char c : port_text) {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) return std::unexpected("invalid port number");
    }
    if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
  }

  if (host.starts_with('[')) {
    auto v6 = parse_ipv6(host.substr(1, host.size() - 2));
    if (!v6) return std::unexpected(v6.error());
    url.host_kind = Url::HostKind::Ipv6;
    url.host = *v6;
    return url;
  }
  if (!special) {
    for (unsigned char c : host)
      if (forbidden_host_char(c)) return std::unexpected("invalid domain character");
    for (unsigned char c : host) {
      if (c < 0x20 || c > 0x7E) percent_encode_into(url.host, c);
      else url.host += static_cast<char>(c);
    }
    url.host_kind = Url::HostKind::Opaque;
    return url;
  }
  if (host.empty()) return std::unexpected("empty host");
  std::string domain = percent_decode(host);
  for (auto& c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::unexpected("invalid international domain name");
    c = lower(c);
  }
  for (unsigned char c : domain)
    if (forbidden_domain_char(c)) return std::unexpected("invalid domain character");
  if (ends_in_number(domain)) {
    auto v4 = parse_ipv4(domain);
    if (!v4) return std::unexpected(v4.error());
    url.host_kind = Url::HostKind::Ipv4;
    url.host = *v4;
    return url;
  }
  url.host_kind = Url::HostKind::Domain;
  url.host = domain;
  return url;
}

// ---- ProxyError -------------------------------------------------------------

std::string_view describe(HttpParseErrorKind kind) {
  switch (kind) {
    case HttpParseErrorKind::HeaderName: return "invalid header name";
    case HttpParseErrorKind::HeaderValue: return "invalid header value";
    case HttpParseErrorKind::NewLine: return "invalid new line";
    case HttpParseErrorKind::Status: return "invalid response status";
    case HttpParseErrorKind::Token: return "invalid token";
    case HttpParseErrorKind::TooManyHeaders: return "too many headers";
    case HttpParseErrorKind::Version: return "invalid HTTP version";
  }
  return "invalid token";
}

ProxyError ProxyError::io(IoError error) { return {Kind::IoError, std::move(error.message), static_cast<std::uint64_t>(error.kind)}; }
ProxyError ProxyError::target_parse(std::string text) { return {Kind::TargetParseError, std::move(text)}; }
ProxyError ProxyError::http_parse(HttpParseErrorKind kind) { return {Kind::HttpParseError, std::string(describe(kind)), static_cast<std::uint64_t>(kind)}; }
ProxyError ProxyError::header_too_long(std::uint64_t size) { return {Kind::MaximumResponseHeaderLengthExceeded, {}, size}; }
ProxyError ProxyError::end_of_file() { return {Kind::EndOfFile}; }
ProxyError ProxyError::bad_scheme(std::string text) { return {Kind::UrlBadScheme, std::move(text)}; }
ProxyError ProxyError::url_parse(std::string description) { return {Kind::UrlParseScheme, std::move(description)}; }
ProxyError ProxyError::no_http_code() { return {Kind::NoHttpCode}; }
ProxyError ProxyError::http_code(std::uint16_t code) { return {Kind::HttpCode200, {}, code}; }
ProxyError ProxyError::resolution_failed(std::string text) { return {Kind::AddressResolutionFailed, std::move(text)}; }
ProxyError ProxyError::system_tls(std::string text) { return {Kind::SystemTlsError, std::move(text)}; }

std::string ProxyError::message() const {
  switch (kind_) {
    case Kind::IoError: return "IO Error: " + text_;
    case Kind::TargetParseError: return "Target parse error: " + text_;
    case Kind::HttpParseError: return "HTTP parse error: " + text_;
    case Kind::MaximumResponseHeaderLengthExceeded:
      return fmt::format("The maximum response header length is exceeded: {}", number_);
    case Kind::EndOfFile: return "The end of file is reached";
    case Kind::UrlBadScheme: return "The url is error: " + text_;
    case Kind::UrlParseScheme: return "The url parse error: " + text_;
    case Kind::NoHttpCode: return "No HTTP code was found in the response";
    case Kind::HttpCode200: return fmt::format("The HTTP code is not equal 200: {}", number_);
    case Kind::AddressResolutionFailed: return "The proxy address resolution failed: " + text_;
    case Kind::SystemTlsError: return "The native tls error: " + text_;
  }
  return text_;
}

std::string ProxyError::debug() const {
  static constexpr std::array<std::string_view, 11> names = {
      "IoError", "TargetParseError", "HttpParseError", "MaximumResponseHeaderLengthExceeded", "EndOfFile",
      "UrlBadScheme", "UrlParseScheme", "NoHttpCode", "HttpCode200", "AddressResolutionFailed", "SystemTlsError"};
  const auto name = names[static_cast<std::size_t>(kind_)];
  switch (kind_) {
    case Kind::EndOfFile:
    case Kind::NoHttpCode: return std::string(name);
    case Kind::MaximumResponseHeaderLengthExceeded:
    case Kind::HttpCode200: return fmt::format("{}({})", name, number_);
    default: return fmt::format("{}({})", name, text::quoted(text_));
  }
}

std::string ConnectError::message() const {
  if (auto* e = std::get_if<ProxyError>(&cause)) return e->message();
  return std::get<Error>(cause).message;
}

std::string ConnectError::debug() const {
  if (auto* e = std::get_if<ProxyError>(&cause)) return e->debug();
  return fmt::format("Error({})", text::quoted(std::get<Error>(cause).message));
}

namespace {

std::unexpected<ConnectError> failed(ProxyError e) { return std::unexpected(ConnectError{std::move(e)}); }
std::unexpected<ConnectError> failed(Error e) { return std::unexpected(ConnectError{std::move(e)}); }
std::unexpected<ConnectError> failed(std::string text) { return failed(Error{std::move(text)}); }

std::optional<ProxyAuth>& auth_of(ProxyScheme& scheme) {
  return std::visit([](auto& s) -> std::optional<ProxyAuth>& { return s.auth; }, scheme);
}
const std::optional<ProxyAuth>& auth_of(const ProxyScheme& scheme) {
  return std::visit([](const auto& s) -> const std::optional<ProxyAuth>& { return s.auth; }, scheme);
}

std::string endpoint_text(const Endpoint& endpoint) {
  if (endpoint.address().is_v6()) return fmt::format("[{}]:{}", endpoint.address().to_string(), endpoint.port());
  return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

}  // namespace

// ---- Proxy URL ------------------------------------------------------------

ProxyResult<Url> parse_url(std::string_view text) {
  auto url = parse_whatwg_url(text);
  if (!url) return std::unexpected(ProxyError::url_parse(url.error()));
  if (!url->has_host()) return std::unexpected(ProxyError::bad_scheme(url->href()));
  return *url;
}

void set_auth(ProxyScheme& scheme, std::string username, std::string password) {
  auth_of(scheme) = ProxyAuth{std::move(username), std::move(password)};
}

asio::awaitable<ProxyResult<Proxy>> parse_proxy_url(std::string text, std::uint64_t timeout_ms) {
  auto url = parse_url(text);
  if (!url && url.error().kind() == ProxyError::Kind::UrlParseScheme) url = parse_url("socks5://" + text);
  if (!url) co_return std::unexpected(url.error());

  std::optional<ProxyScheme> scheme;
  const std::string host_port = url->host + (url->port ? fmt::format(":{}", *url->port) : "");
  if (url->scheme == "http") {
    scheme = Http{host_port, std::nullopt};
  } else if (url->scheme == "https") {
    scheme = Https{host_port, std::nullopt};
  } else if (url->scheme == "socks5") {
    const std::uint16_t port = url->port.value_or(1080);
    std::string host = url->host;
    if (url->host_kind == Url::HostKind::Ipv6) host = host.substr(1, host.size() - 2);
    auto addresses = co_await tcp::resolve(host, port);
    if (!addresses) co_return std::unexpected(ProxyError::io(addresses.error()));
    if (addresses->empty()) co_return std::unexpected(ProxyError::url_parse("empty host"));
    scheme = Socks5{addresses->front(), std::nullopt};
  } else {
    co_return std::unexpected(ProxyError::bad_scheme(url->scheme));
  }
  if (!url->password.empty()) set_auth(*scheme, url->username, url->password);
  co_return Proxy{std::move(*scheme), timeout_ms};
}

asio::awaitable<ProxyResult<Proxy>> proxy_from_settings(Socks5Server setting, std::uint64_t timeout_ms) {
  auto proxy = co_await parse_proxy_url(setting.proxy, timeout_ms);
  if (proxy && !setting.username.empty() && !setting.password.empty())
    set_auth(proxy->scheme, std::move(setting.username), std::move(setting.password));
  co_return proxy;
}

ProxyResult<Url> parse_http_url(const ProxyScheme& scheme) {
  std::string text;
  if (auto* http = std::get_if<Http>(&scheme)) text = "http://" + http->host;
  else if (auto* https = std::get_if<Https>(&scheme)) text = "https://" + https->host;
  else return std::unexpected(ProxyError::url_parse("relative URL without a base"));
  auto url = parse_whatwg_url(text);
  if (!url) return std::unexpected(ProxyError::url_parse(url.error()));
  return *url;
}

namespace {
std::uint16_t http_port(const ProxyScheme& scheme, const Url& url) {
  return url.port.value_or(std::holds_alternative<Http>(scheme) ? 80 : 443);
}
}  // namespace

ProxyResult<std::string> proxy_host_port(const ProxyScheme& scheme) {
  if (auto* socks = std::get_if<Socks5>(&scheme)) return endpoint_text(socks->address);
  auto url = parse_http_url(scheme);
  if (!url) return std::unexpected(url.error());
  return fmt::format("{}:{}", url->host, http_port(scheme, *url));
}

ProxyResult<std::string> proxy_host_name(const ProxyScheme& scheme) {
  if (auto* socks = std::get_if<Socks5>(&scheme)) return socks->address.address().to_string();
  auto url = parse_http_url(scheme);
  if (!url) return std::unexpected(url.error());
  if (url->host_kind == Url::HostKind::Ipv6) return url->host.substr(1, url->host.size() - 2);
  return url->host;
}

asio::awaitable<ProxyResult<Endpoint>> resolve_proxy_address(const ProxyScheme& scheme) {
  if (auto* socks = std::get_if<Socks5>(&scheme)) co_return socks->address;
  auto url = parse_http_url(scheme);
  if (!url) co_return std::unexpected(url.error());
  const std::uint16_t port = http_port(scheme, *url);
  std::string host = url->host;
  if (url->host_kind == Url::HostKind::Ipv6) host = host.substr(1, host.size() - 2);
  auto addresses = co_await tcp::resolve(host, port);
  if (!addresses) co_return std::unexpected(ProxyError::io(addresses.error()));
  if (addresses->empty()) {
    co_return std::unexpected(ProxyError::resolution_failed(std::visit(
        [](const auto& s) -> std::string {
          if constexpr (std::is_same_v<std::decay_t<decltype(s)>, Socks5>) return {};
          else return s.host;
        },
        scheme)));
  }
  co_return addresses->front();
}

// ---- Targets and the CONNECT request --------------------------------------

ProxyResult<TargetAddr> parse_target(std::string_view target) {
  const auto invalid = [](std::string_view reason) {
    return std::unexpected(ProxyError::target_parse(fmt::format("Target address is invalid: {}", reason)));
  };
  boost::system::error_code ec;
  if (target.starts_with('[')) {
    const auto close = target.find("]:");
    if (close != std::string_view::npos) {
      const auto ip = asio::ip::make_address_v6(std::string(target.substr(1, close - 1)), ec);
      const auto port_text = target.substr(close + 2);
      std::uint16_t port = 0;
      auto [end, pec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
      if (!ec && !port_text.empty() && pec == std::errc() && end == port_text.data() + port_text.size())
        return TargetAddr{Endpoint(ip, port)};
    }
  }
  const auto colon = target.rfind(':');
  if (colon == std::string_view::npos) return invalid("invalid address format");
  const std::string_view host = target.substr(0, colon);
  std::string_view port_text = target.substr(colon + 1);
  if (port_text.starts_with('+')) port_text.remove_prefix(1);
  std::uint16_t port = 0;
  auto [end, pec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || pec != std::errc() || end != port_text.data() + port_text.size())
    return invalid("invalid address format");
  if (const auto v4 = asio::ip::make_address_v4(std::string(host), ec); !ec) return TargetAddr{Endpoint(v4, port)};
  if (host.size() > 255) return invalid("overlong domain");
  // Controls, blanks and "@" would let the target rewrite the CONNECT head.
  if (host.empty() || std::any_of(host.begin(), host.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F || c == '@';
      }))
    return invalid("invalid address format");
  return TargetAddr{DomainTarget{std::string(host), port}};
}

std::pair<std::string, std::uint16_t> target_host_port(const TargetAddr& target) {
  if (auto* domain = std::get_if<DomainTarget>(&target)) return {domain->domain, domain->port};
  const auto& endpoint = std::get<Endpoint>(target);
  if (endpoint.address().is_v6()) return {fmt::format("[{}]", endpoint.address().to_string()), endpoint.port()};
  return {endpoint.address().to_string(), endpoint.port()};
}

std::string build_connect_request(const ProxyScheme& scheme, std::string_view host, std::uint16_t port) {
  std::string request = fmt::format("CONNECT {0}:{1} HTTP/1.1\r\nHost: {0}:{1}\r\n", host, port);
  if (const auto& auth = auth_of(scheme)) {
    const std::string joined = auth->username + ":" + auth->password;
    request += "Proxy-Authorization: Basic " + base64::encode(joined) + "\r\n";
  }
  return request + "\r\n";
}

// ---- Reply head ------------------------------------------------------------

std::expected<std::optional<std::uint16_t>, HttpParseErrorKind> parse_response_head(std::string_view head) {
  using K = HttpParseErrorKind;
  std::size_t i = 0;
  const auto at_end = [&] { return i >= head.size(); };
  // Skips one line ending; false when the text ends first.
  const auto newline = [&]() -> std::expected<bool, K> {
    if (at_end()) return false;
    if (head[i] == '\n') return ++i, true;
    if (head[i] != '\r') return std::unexpected(K::NewLine);
    if (++i, at_end()) return false;
    if (head[i] != '\n') return std::unexpected(K::NewLine);
    return ++i, true;
  };
  // Empty lines before the status line are allowed.
  while (!at_end() && (head[i] == '\r' || head[i] == '\n')) {
    auto nl = newline();
    if (!nl) return std::unexpected(nl.error());
    if (!*nl) return std::nullopt;
  }
  constexpr std::string_view prefix = "HTTP/1.";
  for (std::size_t k = 0; k < prefix.size() + 1; ++k, ++i) {
    if (at_end()) return std::nullopt;
    if (k < prefix.size() ? head[i] != prefix[k] : (head[i] != '0' && head[i] != '1')) return std::unexpected(K::Version);
  }
  if (at_end()) return std::nullopt;
  if (head[i] != ' ') return std::unexpected(K::Version);
  while (!at_end() && head[i] == ' ') ++i;
  std::uint16_t code = 0;
  for (int k = 0; k < 3; ++k, ++i) {
    if (at_end()) return std::nullopt;
    if (!is_digit(head[i])) return std::unexpected(K::Status);
    code = static_cast<std::uint16_t>(code * 10 + (head[i] - '0'));
  }
  if (at_end()) return std::nullopt;
  if (head[i] == ' ') {
    ++i;
    while (!at_end() && head[i] != '\r' && head[i] != '\n') {
      const auto c = static_cast<unsigned char>(head[i]);
      if ((c < 0x20 && c != '\t') || c == 0x7F) return std::unexpected(K::Status);
      ++i;
    }
  } else if (head[i] != '\r' && head[i] != '\n') {
    return std::unexpected(K::Status);
  }
  auto nl = newline();
  if (!nl) return std::unexpected(nl.error());
  if (!*nl) return std::nullopt;

  const auto is_token = [](unsigned char c) {
    return c > 0x20 && c < 0x7F && std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) == std::string_view::npos;
  };
  std::size_t headers = 0;
  while (true) {
    if (at_end()) return std::nullopt;
    if (head[i] == '\r' || head[i] == '\n') {
      auto end = newline();
      if (!end) return std::unexpected(end.error());
      if (!*end) return std::nullopt;
      return std::optional<std::uint16_t>{code};
    }
    if (++headers > MAX_HEADERS) return std::unexpected(K::TooManyHeaders);
    const std::size_t name_start = i;
    while (!at_end() && head[i] != ':') {
      if (!is_token(static_cast<unsigned char>(head[i]))) return std::unexpected(K::HeaderName);
      ++i;
    }
    if (at_end()) return std::nullopt;
    if (i == name_start) return std::unexpected(K::HeaderName);
    ++i;
    while (!at_end() && head[i] != '\r' && head[i] != '\n') {
      const auto c = static_cast<unsigned char>(head[i]);
      if ((c < 0x20 && c != '\t') || c == 0x7F) return std::unexpected(K::HeaderValue);
      ++i;
    }
    auto line_end = newline();
    if (!line_end) return std::unexpected(line_end.error());
    if (!*line_end) return std::nullopt;
  }
}

asio::awaitable<ProxyResult<void>> read_connect_response(stream::BufferedByteStream& stream) {
  std::string response;
  while (true) {
    const std::size_t before = response.size();
    // One byte past the limit tells an oversized head from a full one.
    auto n = co_await stream.read_line(response, MAX_RESPONSE_HEADER + 1 - before);
    if (!n) co_return std::unexpected(ProxyError::io(n.error()));
    // A line is judged as text first. Only a sequence that the cap cut off
    // at the end is left to the length check.
    const std::string_view line = std::string_view(response).substr(before);
    const bool capped = response.size() > MAX_RESPONSE_HEADER;
    if (!(capped ? text::is_valid_utf8_prefix(line) : text::is_valid_utf8(line)))
      co_return std::unexpected(ProxyError::io(IoError{IoErrorKind::InvalidData, "stream did not contain valid UTF-8"}));
    if (*n == 0) co_return std::unexpected(ProxyError::end_of_file());
    if (capped) co_return std::unexpected(ProxyError::header_too_long(response.size()));
    if (response.size() >= 4 && response.ends_with("\r\n\r\n")) break;
  }
  auto parsed = parse_response_head(response);
  if (!parsed) co_return std::unexpected(ProxyError::http_parse(parsed.error()));
  if (!*parsed) co_return std::unexpected(ProxyError::no_http_code());
  if (**parsed != 200) co_return std::unexpected(ProxyError::http_code(**parsed));
  co_return ProxyResult<void>{};
}

asio::awaitable<ProxyResult<std::unique_ptr<stream::BufferedByteStream>>> http_connect(
    std::unique_ptr<stream::ByteStream> inner, const ProxyScheme& scheme, const TargetAddr& target) {
  auto buffered = std::make_unique<stream::BufferedByteStream>(std::move(inner));
  const auto [host, port] = target_host_port(target);
  const std::string request = build_connect_request(scheme, host, port);
  auto written = co_await stream::write_all(
      *buffered, std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()));
  if (!written) co_return std::unexpected(ProxyError::io(written.error()));
  auto flushed = co_await buffered->flush();
  if (!flushed) co_return std::unexpected(ProxyError::io(flushed.error()));
  auto reply = co_await read_connect_response(*buffered);
  if (!reply) co_return std::unexpected(reply.error());
  co_return std::move(buffered);
}

// ---- SOCKS5 ----------------------------------------------------------------

namespace {

asio::awaitable<Result<void>> read_exact(stream::ByteStream& stream, std::span<std::uint8_t> into) {
  while (!into.empty()) {
    auto n = co_await stream.read_some(into);
    if (!n) co_return fail(n.error().message);
    if (*n == 0) co_return fail("SOCKS5 server closed the connection");
    into = into.subspan(*n);
  }
  co_return Result<void>{};
}

asio::awaitable<Result<void>> send_bytes(stream::ByteStream& stream, const std::vector<std::uint8_t>& bytes) {
  auto written = co_await stream::write_all(stream, bytes);
  if (!written) co_return fail(written.error().message);
  auto flushed = co_await stream.flush();
  if (!flushed) co_return fail(flushed.error().message);
  co_return Result<void>{};
}

std::string_view socks_reply_text(std::uint8_t code) {
  switch (code) {
    case 1: return "general SOCKS server failure";
    case 2: return "connection not allowed by ruleset";
    case 3: return "network unreachable";
    case 4: return "host unreachable";
    case 5: return "connection refused";
    case 6: return "TTL expired";
    case 7: return "command not supported";
    case 8: return "address type not supported";
    default: return "unknown reply code";
  }
}

}  // namespace

asio::awaitable<Result<void>> socks5_connect(stream::ByteStream& stream, const TargetAddr& target,
                                             const std::optional<ProxyAuth>& auth) {
  if (auth) {
    if (auth->username.empty() || auth->username.size() > 255) co_return fail("SOCKS5 user name must be 1 to 255 bytes");
    if (auth->password.empty() || auth->password.size() > 255) co_return fail("SOCKS5 password must be 1 to 255 bytes");
  }
  std::vector<std::uint8_t> greeting = auth ? std::vector<std::uint8_t>{5, 2, 0, 2} : std::vector<std::uint8_t>{5, 1, 0};
  if (auto sent = co_await send_bytes(stream, greeting); !sent) co_return sent;
  std::array<std::uint8_t, 2> choice{};
  if (auto r = co_await read_exact(stream, choice); !r) co_return r;
  if (choice[0] != 5) co_return fail("SOCKS5 server answered with an invalid version");
  if (choice[1] == 2 && auth) {
    std::vector<std::uint8_t> login{1, static_cast<std::uint8_t>(auth->username.size())};
    login.insert(login.end(), auth->username.begin(), auth->username.end());
    login.push_back(static_cast<std::uint8_t>(auth->password.size()));
    login.insert(login.end(), auth->password.begin(), auth->password.end());
    if (auto sent = co_await send_bytes(stream, login); !sent) co_return sent;
    std::array<std::uint8_t, 2> status{};
    if (auto r = co_await read_exact(stream, status); !r) co_return r;
    if (status[1] != 0) co_return fail("SOCKS5 password authentication failed");
  } else if (choice[1] == 0xFF) {
    co_return fail("SOCKS5 server accepted none of the offered authentication methods");
  } else if (choice[1] != 0) {
    co_return fail(fmt::format("SOCKS5 server chose an unoffered authentication method {}", choice[1]));
  }

  std::vector<std::uint8_t> request{5, 1, 0};
  std::uint16_t port = 0;
  if (auto* domain = std::get_if<DomainTarget>(&target)) {
    request.push_back(3);
    request.push_back(static_cast<std::uint8_t>(domain->domain.size()));
    request.insert(request.end(), domain->domain.begin(), domain->domain.end());
    port = domain->port;
  } else {
    const auto& endpoint = std::get<Endpoint>(target);
    if (endpoint.address().is_v4()) {
      request.push_back(1);
      for (auto b : endpoint.address().to_v4().to_bytes()) request.push_back(b);
    } else {
      request.push_back(4);
      for (auto b : endpoint.address().to_v6().to_bytes()) request.push_back(b);
    }
    port = endpoint.port();
  }
  request.push_back(static_cast<std::uint8_t>(port >> 8));
  request.push_back(static_cast<std::uint8_t>(port & 0xFF));
  if (auto sent = co_await send_bytes(stream, request); !sent) co_return sent;

  std::array<std::uint8_t, 4> reply{};
  if (auto r = co_await read_exact(stream, reply); !r) co_return r;
  if (reply[0] != 5) co_return fail("SOCKS5 server answered with an invalid version");
  if (reply[1] != 0) co_return fail(fmt::format("SOCKS5 server refused the connection: {}", socks_reply_text(reply[1])));
  if (reply[2] != 0) co_return fail("SOCKS5 reply has a non-zero reserved byte");
  std::size_t rest = 0;
  if (reply[3] == 1) {
    rest = 4 + 2;
  } else if (reply[3] == 4) {
    rest = 16 + 2;
  } else if (reply[3] == 3) {
    std::array<std::uint8_t, 1> length{};
    if (auto r = co_await read_exact(stream, length); !r) co_return r;
    rest = length[0] + 2u;
  } else {
    co_return fail("SOCKS5 reply has an unknown address type");
  }
  std::vector<std::uint8_t> bound(rest);
  if (auto r = co_await read_exact(stream, bound); !r) co_return r;
  co_return Result<void>{};
}

// ---- Connect through the proxy --------------------------------------------

asio::awaitable<Result<tcp::Socket>> connect_proxy_socket(const Endpoint& local, const Endpoint& proxy_address,
                                                          std::uint64_t timeout_ms) {
  co_return co_await tcp::connect_socket(local, proxy_address, timeout_ms);
}

namespace {

using BufferedResult = ConnectResult<std::unique_ptr<stream::BufferedByteStream>>;

// One HTTPS-proxy attempt's values.
struct HttpsAttempt {
  std::optional<tcp::Socket> socket;
  const Proxy* proxy;
  Endpoint proxy_address;
  Endpoint local;
  std::string url;
  bool builtin_remembered;
  std::optional<bool> accept_invalid;
  std::optional<bool> first_accept_invalid;
};

asio::awaitable<BufferedResult> tls_then_connect(tcp::Socket socket, std::shared_ptr<asio::ssl::context> context,
                                                 std::string server_name, const Proxy& proxy, const TargetAddr& target,
                                                 bool system) {
  auto tls_stream = std::make_unique<tls::TlsByteStream>(std::move(socket), std::move(context));
  auto shaken = co_await tls_stream->handshake(server_name);
  if (!shaken) {
    if (system) co_return failed(ProxyError::system_tls(shaken.error().message));
    co_return failed(ProxyError::io(shaken.error()));
  }
  auto tunnel = co_await http_connect(std::move(tls_stream), proxy.scheme, target);
  if (!tunnel) co_return failed(tunnel.error());
  co_return std::move(*tunnel);
}

asio::awaitable<BufferedResult> builtin_step(tcp::Socket socket, const Proxy& proxy, const TargetAddr& target,
                                             bool accept_invalid) {
  auto name = proxy_host_name(proxy.scheme);
  if (!name) co_return failed(name.error());
  if (!tls::is_valid_server_name(*name)) co_return failed(ProxyError::resolution_failed("invalid dns name"));
  auto config = verifier::client_config(accept_invalid);
  if (!config) co_return failed(ProxyError::io(IoError{IoErrorKind::Other, config.error().message}));
  co_return co_await tls_then_connect(std::move(socket), std::move(*config), *name, proxy, target, false);
}

asio::awaitable<BufferedResult> system_step(tcp::Socket socket, const Proxy& proxy, const TargetAddr& target,
                                            bool accept_invalid) {
  auto config = tls::system_config(accept_invalid);
  if (!config) co_return failed(ProxyError::system_tls(config.error().message));
  auto name = proxy_host_name(proxy.scheme);
  if (!name) co_return failed(name.error());
  co_return co_await tls_then_connect(std::move(socket), std::move(*config), *name, proxy, target, true);
}

asio::awaitable<BufferedResult> https_connect_system(tcp::Socket socket, const Proxy& proxy, const std::string& url,
                                                     const TargetAddr& target, bool accept_invalid) {
  auto result = co_await timeout(proxy.timeout_ms, system_step(std::move(socket), proxy, target, accept_invalid));
  if (!result) co_return failed(std::string(ELAPSED_TEXT));
  if (*result) tls::remember_tls_type(url, tls::TlsType::SystemTls, accept_invalid);
  co_return std::move(*result);
}

asio::awaitable<BufferedResult> https_connect_builtin(HttpsAttempt attempt, const TargetAddr& target) {
  const Proxy& proxy = *attempt.proxy;
  if (!attempt.socket) {
    auto socket = co_await connect_proxy_socket(attempt.local, attempt.proxy_address, proxy.timeout_ms);
    if (!socket) co_return failed(socket.error());
    attempt.socket.emplace(std::move(*socket));
  }
  const bool accept_invalid = attempt.accept_invalid == true;
  auto result = co_await timeout(proxy.timeout_ms, builtin_step(std::move(*attempt.socket), proxy, target, accept_invalid));
  attempt.socket.reset();
  if (!result) co_return failed(std::string(ELAPSED_TEXT));
  if (*result) {
    tls::remember_tls_type(attempt.url, tls::TlsType::BuiltinTls, accept_invalid);
    co_return std::move(*result);
  }
  const auto failure = result->error();
  if (!attempt.accept_invalid) {
    log::warn(TARGET, "Falling back to {} (accept invalid cert) for HTTPS proxy server.", tls::label(tls::TlsType::BuiltinTls));
    attempt.accept_invalid = true;
    co_return co_await https_connect_builtin(std::move(attempt), target);
  }
  if (!attempt.builtin_remembered) {
    log::warn(TARGET, "Falling back to {} for HTTPS proxy server.", tls::label(tls::TlsType::SystemTls));
    auto socket = co_await connect_proxy_socket(attempt.local, attempt.proxy_address, proxy.timeout_ms);
    if (!socket) co_return failed(socket.error());
    co_return co_await https_connect_system(std::move(*socket), proxy, attempt.url, target,
                                            attempt.first_accept_invalid == true);
  }
  log::error(TARGET, "Failed to connect to HTTPS proxy server with {}: {}.", tls::label(tls::TlsType::BuiltinTls),
             failure.debug());
  co_return std::unexpected(failure);
}

asio::awaitable<ConnectResult<std::unique_ptr<stream::ByteStream>>> http_step(tcp::Socket socket, const Proxy& proxy,
                                                                              const TargetAddr& target) {
  auto tunnel = co_await http_connect(std::make_unique<stream::TcpByteStream>(std::move(socket)), proxy.scheme, target);
  if (!tunnel) co_return failed(tunnel.error());
  co_return std::unique_ptr<stream::ByteStream>(std::move(*tunnel));
}

asio::awaitable<ConnectResult<std::unique_ptr<stream::ByteStream>>> socks_step(tcp::Socket socket, const Proxy& proxy,
                                                                               const TargetAddr& target) {
  auto stream = std::make_unique<stream::TcpByteStream>(std::move(socket));
  auto done = co_await socks5_connect(*stream, target, auth_of(proxy.scheme));
  if (!done) co_return failed(done.error());
  co_return std::unique_ptr<stream::ByteStream>(std::move(stream));
}

}  // namespace

asio::awaitable<ConnectResult<Tunnel>> Proxy::connect(std::string target_text, std::optional<Endpoint> local) && {
  const Proxy proxy = std::move(*this);
  log::trace(TARGET, "Connect to proxy server");
  log::trace(TARGET, "Resolving socket address");
  auto proxy_address = co_await resolve_proxy_address(proxy.scheme);
  if (!proxy_address) co_return failed(proxy_address.error());
  auto target = parse_target(target_text);
  if (!target) co_return failed(target.error());
  const Endpoint bind_to = local.value_or(tcp::any_local_for(*proxy_address));
  auto socket = co_await connect_proxy_socket(bind_to, *proxy_address, proxy.timeout_ms);
  if (!socket) co_return failed(socket.error());
  boost::system::error_code ec;
  const Endpoint local_address = socket->local_endpoint(ec);
  if (ec) co_return failed(Error{stream::io_error(ec).message});

  const std::string where = endpoint_text(*proxy_address);
  std::unique_ptr<stream::ByteStream> tunnel;
  if (std::holds_alternative<Http>(proxy.scheme)) {
    log::trace(TARGET, "Connect to remote http proxy server: {}", where);
    auto result = co_await timeout(proxy.timeout_ms, http_step(std::move(*socket), proxy, *target));
    if (!result) co_return failed(std::string(ELAPSED_TEXT));
    if (!*result) co_return std::unexpected(result->error());
    tunnel = std::move(**result);
  } else if (std::holds_alternative<Https>(proxy.scheme)) {
    log::trace(TARGET, "Connect to remote https proxy server: {}", where);
    auto host_port = proxy_host_port(proxy.scheme);
    if (!host_port) co_return failed(host_port.error());
    const std::string url = "https://" + *host_port;
    const auto remembered = tls::get_cached_tls_type(url);
    const auto accept_invalid = tls::get_cached_insecure_fallback(url);
    BufferedResult result;
    if (remembered == tls::TlsType::Plain) {
      co_return failed(std::string("Unreachable, TlsType::Plain in HTTPS proxy"));
    } else if (remembered == tls::TlsType::SystemTls) {
      result = co_await https_connect_system(std::move(*socket), proxy, url, *target, accept_invalid == true);
    } else {
      // A named record: GCC 12 destroys braced temporaries in co_await twice.
      HttpsAttempt attempt{std::move(*socket), &proxy, *proxy_address, bind_to, url,
                           remembered == tls::TlsType::BuiltinTls, accept_invalid, accept_invalid};
      result = co_await https_connect_builtin(std::move(attempt), *target);
    }
    if (!result) co_return std::unexpected(result.error());
    tunnel = std::move(*result);
  } else {
    log::trace(TARGET, "Connect to remote socket5 proxy server: {}", where);
    auto result = co_await timeout(proxy.timeout_ms, socks_step(std::move(*socket), proxy, *target));
    if (!result) co_return failed(std::string(ELAPSED_TEXT));
    if (!*result) co_return std::unexpected(result->error());
    tunnel = std::move(**result);
  }
  co_return Tunnel{std::move(tunnel), local_address};
}

}  // namespace zqp_common::proxy

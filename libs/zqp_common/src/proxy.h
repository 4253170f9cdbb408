// The configured proxy: parsing its URL, the HTTP CONNECT, HTTPS and SOCKS5
// handshakes that open a tunnel to a target, and the proxy's errors.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "config/config2.h"
#include "error.h"
#include "stream.h"
#include "tcp/connect.h"
#include "tls.h"

namespace zqp_common::proxy {

namespace asio = boost::asio;
using tcp::Endpoint;

// The user's proxy setting: the proxy URL and the credentials beside it.
using config::Socks5Server;

enum class HttpParseErrorKind { HeaderName, HeaderValue, NewLine, Status, Token, TooManyHeaders, Version };
std::string_view describe(HttpParseErrorKind kind);

class ProxyError {
 public:
  enum class Kind {
    IoError,
    TargetParseError,
    HttpParseError,
    MaximumResponseHeaderLengthExceeded,
    EndOfFile,
    UrlBadScheme,
    UrlParseScheme,
    NoHttpCode,
    HttpCode200,
    AddressResolutionFailed,
    SystemTlsError,
  };

  static ProxyError io(stream::IoError error);
  static ProxyError target_parse(std::string text);
  static ProxyError http_parse(HttpParseErrorKind kind);
  static ProxyError header_too_long(std::uint64_t size);
  static ProxyError end_of_file();
  static ProxyError bad_scheme(std::string text);
  static ProxyError url_parse(std::string description);
  static ProxyError no_http_code();
  static ProxyError http_code(std::uint16_t code);
  static ProxyError resolution_failed(std::string text);
  static ProxyError system_tls(std::string text);

  Kind kind() const { return kind_; }
  std::string message() const;
  // Variant name with its payload in parentheses, as HttpCode200(407).
  std::string debug() const;
  bool operator==(const ProxyError&) const = default;

 private:
  ProxyError(Kind kind, std::string text = {}, std::uint64_t number = 0)
      : kind_(kind), text_(std::move(text)), number_(number) {}
  Kind kind_;
  std::string text_;
  std::uint64_t number_;
};

template <class T>
using ProxyResult = std::expected<T, ProxyError>;

// A parsed URL, following the URL Standard's rules for what a proxy URL can
// hold (special schemes with their default ports, opaque hosts otherwise).
struct Url {
  enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque };
  std::string scheme;
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  HostKind host_kind = HostKind::None;
  std::string host;  // serialized; IPv6 in brackets
  std::optional<std::uint16_t> port;  // explicit and not the scheme's default
  std::string path;  // everything after the authority, as given

  bool has_host() const { return host_kind != HostKind::None; }
  std::string href() const;
};

// The URL parser itself; the error is the parser's short description.
std::expected<Url, std::string> parse_whatwg_url(std::string_view text);

struct ProxyAuth {
  std::string username;
  std::string password;
  bool operator==(const ProxyAuth&) const = default;
};
struct Http {
  std::string host;  // host, plus ":" and the port when not the default
  std::optional<ProxyAuth> auth;
  bool operator==(const Http&) const = default;
};
struct Https {
  std::string host;
  std::optional<ProxyAuth> auth;
  bool operator==(const Https&) const = default;
};
struct Socks5 {
  Endpoint address;
  std::optional<ProxyAuth> auth;
  bool operator==(const Socks5&) const = default;
};
using ProxyScheme = std::variant<Http, Https, Socks5>;

// A connection target: an IP socket address or a domain and port that the
// proxy resolves.
struct DomainTarget {
  std::string domain;
  std::uint16_t port;
  bool operator==(const DomainTarget&) const = default;
};
using TargetAddr = std::variant<Endpoint, DomainTarget>;

// Failures of a connection through a proxy: a `ProxyError`, or another error
// (socket, SOCKS5 client, elapsed deadline) carried by its text.
struct ConnectError {
  std::variant<ProxyError, Error> cause;
  std::string message() const;
  std::string debug() const;
};

template <class T>
using ConnectResult = std::expected<T, ConnectError>;

struct Tunnel {
  std::unique_ptr<stream::ByteStream> stream;
  Endpoint local_address;  // of the TCP connection to the proxy
};

struct Proxy {
  ProxyScheme scheme;
  std::uint64_t timeout_ms = 0;  // bounds each step through the proxy

  // Opens a tunnel to `target` ("host:port"). Consumes the proxy record.
  asio::awaitable<ConnectResult<Tunnel>> connect(std::string target, std::optional<Endpoint> local) &&;
  bool operator==(const Proxy&) const = default;
};

ProxyResult<Url> parse_url(std::string_view text);
// A text that is not a URL at all is read as "socks5://" + text. A SOCKS5 host
// name is resolved here, asynchronously.
asio::awaitable<ProxyResult<Proxy>> parse_proxy_url(std::string text, std::uint64_t timeout_ms);
void set_auth(ProxyScheme& scheme, std::string username, std::string password);
// Credentials of the setting replace those of the URL when both are non-empty.
asio::awaitable<ProxyResult<Proxy>> proxy_from_settings(Socks5Server setting, std::uint64_t timeout_ms);

ProxyResult<Url> parse_http_url(const ProxyScheme& scheme);
ProxyResult<std::string> proxy_host_port(const ProxyScheme& scheme);
ProxyResult<std::string> proxy_host_name(const ProxyScheme& scheme);
asio::awaitable<ProxyResult<Endpoint>> resolve_proxy_address(const ProxyScheme& scheme);

// Refuses a port outside 0..65535, a domain over 255 bytes, and a host that
// holds controls, blanks or "@" (it would change the CONNECT request).
ProxyResult<TargetAddr> parse_target(std::string_view target);
std::pair<std::string, std::uint16_t> target_host_port(const TargetAddr& target);
std::string build_connect_request(const ProxyScheme& scheme, std::string_view host, std::uint16_t port);

// Parses a CONNECT reply head: the status code, nothing when the text ends
// before it, or the parser's error. At most 16 header lines.
std::expected<std::optional<std::uint16_t>, HttpParseErrorKind> parse_response_head(std::string_view head);

inline constexpr std::size_t MAX_RESPONSE_HEADER = 4096;
inline constexpr std::size_t MAX_HEADERS = 16;

// Reads the reply head up to its empty line, never holding more than 4,097
// bytes; bytes after it stay buffered. Succeeds for status 200 only.
asio::awaitable<ProxyResult<void>> read_connect_response(stream::BufferedByteStream& stream);
// Sends CONNECT over `stream` and reads the reply.
asio::awaitable<ProxyResult<std::unique_ptr<stream::BufferedByteStream>>> http_connect(
    std::unique_ptr<stream::ByteStream> stream, const ProxyScheme& scheme, const TargetAddr& target);

// SOCKS5 CONNECT over an open stream, with user name and password when
// `auth` is set (each must be 1 to 255 bytes; nothing is sent otherwise).
asio::awaitable<Result<void>> socks5_connect(stream::ByteStream& stream, const TargetAddr& target,
                                             const std::optional<ProxyAuth>& auth);

// Connects a new socket to the proxy within the timeout.
asio::awaitable<Result<tcp::Socket>> connect_proxy_socket(const Endpoint& local, const Endpoint& proxy_address,
                                                          std::uint64_t timeout_ms);

}  // namespace zqp_common::proxy

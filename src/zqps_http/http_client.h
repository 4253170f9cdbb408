// HTTP(S) clients of the service on libcurl: one client per request, built
// for a TLS kind, an optional acceptance of invalid certificates and the
// proxy of the settings (never the environment's), in a blocking flavour for
// plain threads and an async one for coroutines; plus the strict HTTPS-only
// client that probes a server once and remembers which TLS kind worked.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error.h"
#include "tls.h"

namespace libkelvoran::zqps_http::http_client {

namespace asio = boost::asio;
using zqp_common::Result;
using zqp_common::tls::TlsType;

// Accept-invalid decision: none is undecided (one attempt accepting invalid
// certificates is still allowed), otherwise the decision.
using AcceptInvalid = std::optional<bool>;

// The blocking flavour's bound on the connect plus response head, and then
// separately on every wait for more body bytes.
inline constexpr std::chrono::milliseconds BLOCKING_READ_LIMIT{30'000};
// Bodies longer than this fail unless the request sets its own cap.
inline constexpr std::size_t DEFAULT_BODY_LIMIT = 16 * 1024 * 1024;
// Redirects followed per request.
inline constexpr long MAX_REDIRECTS = 10;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";  // "GET", "HEAD" or "POST"
  std::string url;
  Headers headers;
  std::string body;
  // Bounds the whole request, body included; none leaves only the client's
  // own limits.
  std::optional<std::chrono::milliseconds> timeout;
  // Bounds making the connection (TLS included); overrides the client's.
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::size_t max_body = DEFAULT_BODY_LIMIT;
  // When set, body bytes go here as they arrive instead of into the
  // response (downloads); returning false aborts the transfer. `max_body`
  // does not apply then.
  std::function<bool(std::string_view chunk)> sink;
  // With a sink: told the final response's status before its first body
  // byte reaches the sink.
  std::function<void(long status)> on_status;
};

struct Response {
  long status = 0;
  Headers headers;  // of the final response, names as sent
  std::string body;
  std::string url;  // after redirects
  // The first value of the header, matched case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

// `Transport` are the failures of the connection itself (refused, reset,
// TLS handshake or certificate, time-out, proxy): the ones a retry with
// other TLS settings may cure. `Other` are the rest (a request that cannot
// be built, a redirect that is not allowed, an oversized or unreadable body).
struct HttpError {
  enum class Kind { Transport, Other };
  Kind kind = Kind::Other;
  std::string message;
  bool operator==(const HttpError&) const = default;
};
template <class T>
using HttpResult = std::expected<T, HttpError>;

// What a client does; shared by both flavours.
struct ClientSettings {
  TlsType tls = TlsType::Plain;
  bool accept_invalid = false;
  bool https_only = false;  // the request and every redirect must be https
  // Blocking flavour: bound on connect + head, then on each body read.
  std::optional<std::chrono::milliseconds> read_limit;
  // libcurl's proxy URL ("" for none) and basic credentials.
  std::string proxy;
  std::optional<std::pair<std::string, std::string>> proxy_auth;
  // Set when the proxy of the settings could not be configured: every
  // request then fails with it and is never sent around the proxy.
  std::optional<std::string> build_error;
};

class BlockingClient {
 public:
  explicit BlockingClient(ClientSettings settings) : settings_(std::move(settings)) {}
  // Runs the request on the calling thread. Any HTTP status is a response.
  HttpResult<Response> send(const Request& request) const;
  const ClientSettings& settings() const { return settings_; }
  // Tests: a shorter bound than BLOCKING_READ_LIMIT.
  void set_read_limit(std::chrono::milliseconds limit) { settings_.read_limit = limit; }

 private:
  ClientSettings settings_;
};

class AsyncClient {
 public:
  explicit AsyncClient(ClientSettings settings) : settings_(std::move(settings)) {}
  // Runs the transfer on a worker thread and resumes the caller on its own
  // executor; the caller's thread is never blocked, and a runtime torn down
  // meanwhile is never touched by the worker.
  asio::awaitable<HttpResult<Response>> send(Request request) const;
  const ClientSettings& settings() const { return settings_; }

 private:
  ClientSettings settings_;
};

// Never fail: a proxy that cannot be configured is logged and carried as the
// client's build error.
AsyncClient create_client(TlsType tls, bool accept_invalid);
BlockingClient create_blocking_client(TlsType tls, bool accept_invalid);
// The async client of the update path: https only, the request and every
// redirect, and never an invalid certificate.
AsyncClient create_https_only_client(TlsType tls);

// Probes `url` with one HEAD (unless the memory is trusted) and walks the TLS
// fallback; never fails: the last client built is returned.
BlockingClient create_probed_blocking_client(const std::string& url, const std::string& cache_url, TlsType tls,
                                             bool cached, AcceptInvalid accept_invalid,
                                             AcceptInvalid initial_accept_invalid);

// The HTTPS-only blocking client for downloads: never accepts an invalid
// certificate, follows only https redirects. Fails for a text that is no URL
// or a scheme other than https.
Result<BlockingClient> create_strict_client(const std::string& url);

// The URL whose authority keys the TLS memory: an https proxy's URL for a
// plain request through it, else the URL itself.
std::string tls_cache_url(const std::string& url);

// "Plain", "NativeTls" or "BuiltinTls", as log lines write the kinds.
std::string_view tls_name(TlsType tls);

// The URL with any user information removed, for log lines.
std::string redact_url(std::string_view url);

// Tests: libcurl connect-to entries ("host:port:address:port"), so a fixed
// host such as the release host reaches a server on a loopback port.
void set_connect_to(std::vector<std::string> entries);

}  // namespace libkelvoran::zqps_http::http_client

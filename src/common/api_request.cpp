#include "common/api_request.h"

#include "common/api_server.h"
#include "common/secure_tcp.h"
#include "config/config2.h"
#include "config/log_throttle.h"
#include "log.h"
#include "password_security.h"
#include "proxy.h"
#include "rendezvous/rendezvous_message.h"
#include "socket_client.h"
#include "timeout.h"

namespace libkelvoran::common {

namespace {

constexpr std::string_view TARGET = "libkelvoran::common";
namespace log = zqp_common::log;
using zqp_common::fail;
using zqp_common::config::LogThrottle;
using zqp_common::rendezvous::HeaderEntry;
using zqp_common::rendezvous::RendezvousMessage;
using zqp_common::rendezvous::TcpProxyRequest;
using zqp_common::rendezvous::TcpProxyResponse;
using zqp_common::tls::TlsType;
using zqps_http::http_client::HttpError;

constexpr auto HEARTBEAT_PERIOD = std::chrono::seconds(600);
LogThrottle INSECURE_RETRY_THROTTLE{HEARTBEAT_PERIOD};
LogThrottle NATIVE_RETRY_THROTTLE{HEARTBEAT_PERIOD};
LogThrottle FALLBACK_THROTTLE{HEARTBEAT_PERIOD};
LogThrottle PROXY_FAILED_THROTTLE{HEARTBEAT_PERIOD};
LogThrottle PROXY_SEND_THROTTLE{HEARTBEAT_PERIOD};

bool is_heartbeat(const std::string& url) {
  auto parsed = zqp_common::proxy::parse_whatwg_url(url);
  if (!parsed) return false;
  std::string_view path = parsed->path;
  path = path.substr(0, path.find_first_of("?#"));
  return path.ends_with("/api/heartbeat");
}

// Every line for other URLs; heartbeat lines through their throttle. Both
// name the caller's file and line.
template <class... Args>
void log_site(LogThrottle& throttle, bool heartbeat, log::Level level,
              log::FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
  if (heartbeat) {
    zqp_common::config::log_throttled<Args...>(throttle, level, TARGET, format, std::forward<Args>(args)...);
  } else if (log::enabled(level, TARGET)) {
    log::write(level, TARGET, fmt::format(format.format, std::forward<Args>(args)...), format.file, format.line);
  }
}

std::optional<std::pair<std::string, std::string>> split_header(const std::string& header) {
  if (header.empty()) return std::nullopt;
  const auto first = header.find(": ");
  if (first == std::string::npos || header.find(": ", first + 2) != std::string::npos) return std::nullopt;
  return std::pair{header.substr(0, first), header.substr(first + 2)};
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string path_and_query(const zqp_common::proxy::Url& url) {
  // The parser keeps everything after the authority; the fragment is not sent.
  std::string path = url.path;
  if (auto hash = path.find('#'); hash != std::string::npos) path.resize(hash);
  if (path.empty() || path.front() == '?') path.insert(0, "/");
  return path;
}

std::string escape_debug(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

}  // namespace

asio::awaitable<HttpResult<Response>> post_request(std::string body, std::string url, std::string header,
                                                   std::string cache_url, std::optional<TlsType> tls,
                                                   AcceptInvalid accept_invalid, AcceptInvalid initial_accept_invalid) {
  const TlsType kind = tls.value_or(TlsType::BuiltinTls);
  auto client = zqps_http::http_client::create_client(kind, accept_invalid.value_or(false));
  zqps_http::http_client::Request request;
  request.method = "POST";
  request.url = url;
  if (auto h = split_header(header)) request.headers.push_back(*h);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = body;
  request.timeout = POST_TIMEOUT;
  request.max_body = API_BODY_LIMIT;
  auto result = co_await client.send(std::move(request));
  if (result) {
    zqp_common::tls::remember_tls_type(cache_url, kind, accept_invalid.value_or(false));
    co_return result;
  }
  if ((tls && accept_invalid) || result.error().kind != HttpError::Kind::Transport) co_return result;
  const bool heartbeat = is_heartbeat(url);
  if (!accept_invalid) {
    log_site(INSECURE_RETRY_THROTTLE, heartbeat, log::Level::Warn,
             "HTTP request failed: {}, try again, danger accept invalid cert", result.error().message);
    co_return co_await post_request(std::move(body), std::move(url), std::move(header), std::move(cache_url), tls, true,
                                    initial_accept_invalid);
  }
  log_site(NATIVE_RETRY_THROTTLE, heartbeat, log::Level::Warn, "HTTP request failed: {}, try again with native-tls",
           result.error().message);
  co_return co_await post_request(std::move(body), std::move(url), std::move(header), std::move(cache_url),
                                  TlsType::NativeTls, initial_accept_invalid, initial_accept_invalid);
}

asio::awaitable<Result<StatusBody>> http_post_text(std::string url, std::string body, std::string header) {
  const std::string cache_url = zqps_http::http_client::tls_cache_url(url);
  const auto tls = zqp_common::tls::get_cached_tls_type(cache_url);
  const auto decision = zqp_common::tls::get_cached_insecure_fallback(cache_url);
  auto response = co_await post_request(std::move(body), std::move(url), std::move(header), cache_url, tls, decision,
                                        decision);
  if (!response) co_return fail(response.error().message);
  const auto& bytes = response->body;
  co_return StatusBody{response->status, zqp_common::password_security::utf8_lossy(std::span<const std::uint8_t>(
                                             reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))};
}

bool tcp_proxy_eligible(const std::string& url) {
  const std::string api = configured_api_server();
  if (api.empty() || is_public_server(api)) return false;
  auto a = zqp_common::proxy::parse_whatwg_url(url);
  auto b = zqp_common::proxy::parse_whatwg_url(api);
  if (!a || !b || !a->has_host() || !b->has_host()) return false;
  return lower(a->host) == lower(b->host);
}

std::vector<HeaderEntry> proxy_request_headers(const std::string& header) {
  std::vector<HeaderEntry> out;
  auto own = split_header(header);
  if (own && iequals(own->first, "content-type")) {
    out.push_back(HeaderEntry{own->first, own->second, {}});
    return out;
  }
  out.push_back(HeaderEntry{"Content-Type", "application/json", {}});
  if (own) out.push_back(HeaderEntry{own->first, own->second, {}});
  return out;
}

asio::awaitable<Result<TcpProxyResponse>> tcp_proxy_request(std::string method, std::string url,
                                                            std::vector<HeaderEntry> headers, zqp_common::Bytes body) {
  const std::string server = zqp_common::config::Config2::get_rendezvous_server();
  if (server.empty()) co_return fail("No rendezvous server configured for TCP proxy");
  const std::string address = zqp_common::socket_client::add_default_port(server, RENDEZVOUS_PORT);
  auto parsed = zqp_common::proxy::parse_whatwg_url(url);
  if (!parsed) co_return fail(parsed.error());
  const std::string path = path_and_query(*parsed);
  log_site(PROXY_SEND_THROTTLE, is_heartbeat(url), log::Level::Debug, "Sending {} {} via TCP proxy to {}", method,
           path.substr(0, path.find('?')), address);

  auto exchange = [&]() -> asio::awaitable<Result<TcpProxyResponse>> {
    auto stream = co_await zqp_common::socket_client::connect_tcp(address, TCP_PROXY_CONNECT_MS);
    if (!stream) co_return std::unexpected(stream.error());
    // The reply is bounded as the direct route's body is: a frame of the
    // body cap plus room for the status, headers and the cipher's tag.
    if (auto* tcp = stream->tcp_transport()) tcp->set_max_frame_length(API_BODY_LIMIT + PROXY_FRAME_OVERHEAD);
    const std::string key = rendezvous_public_key_sync();
    if (zqp_common::config::Config2::get_option("allow-websocket") != "Y") {
      auto secured = co_await secure_tcp(*stream, key, false);
      if (!secured) co_return std::unexpected(secured.error());
    }
    TcpProxyRequest request;
    request.method = method;
    request.path = path;
    request.headers = std::move(headers);
    request.body = std::move(body);
    const RendezvousMessage message(std::move(request));
    if (auto sent = co_await stream->send(message); !sent) co_return std::unexpected(sent.error());
    auto frame = co_await stream->next();
    if (!frame) co_return fail("TCP proxy connection closed without response");
    if (!frame->has_value()) co_return fail("TCP proxy read error: " + frame->error().message);
    auto reply = RendezvousMessage::parse((*frame)->span());
    if (!reply) co_return std::unexpected(reply.error());
    auto* response = reply->get<TcpProxyResponse>();
    if (!response) co_return fail("Unexpected response from TCP proxy");
    if (response->body.size() > API_BODY_LIMIT) co_return fail(fmt::format("response body exceeds {} bytes", API_BODY_LIMIT));
    co_return std::move(*response);
  };
  auto bounded = co_await zqp_common::timeout(TCP_PROXY_TIMEOUT_MS, exchange());
  if (!bounded) co_return fail(std::string(zqp_common::ELAPSED_TEXT));
  co_return std::move(*bounded);
}

asio::awaitable<Result<std::string>> post_via_tcp_proxy(std::string url, std::string body, std::string header) {
  auto headers = proxy_request_headers(header);
  auto response = co_await tcp_proxy_request("POST", std::move(url), std::move(headers),
                                             zqp_common::Bytes::copy_from(std::string_view(body)));
  if (!response) co_return std::unexpected(response.error());
  if (!response->error.empty()) co_return fail("TCP proxy error: " + response->error);
  co_return zqp_common::password_security::utf8_lossy(response->body.span());
}

asio::awaitable<Result<std::string>> post_with_tcp_proxy_fallback(std::string url, std::string body,
                                                                  std::string header) {
  const bool websocket = zqp_common::config::Config2::get_option("allow-websocket") == "Y";
  if (get_builtin_option("use-raw-tcp-for-api") == "Y" && !websocket && tcp_proxy_eligible(url)) {
    co_return co_await post_via_tcp_proxy(std::move(url), std::move(body), std::move(header));
  }
  auto direct = co_await http_post_text(url, body, header);
  const auto as_result = [&]() -> Result<std::string> {
    if (!direct) return std::unexpected(direct.error());
    return direct->body;
  };
  if (direct && direct->status <= 499) co_return as_result();
  if (websocket || !tcp_proxy_eligible(url)) co_return as_result();
  const bool heartbeat = is_heartbeat(url);
  log_site(FALLBACK_THROTTLE, heartbeat, log::Level::Warn,
           "HTTP POST to {} failed or 5xx (result: {}), trying TCP proxy fallback", url_for_log(url),
           result_for_log(direct));
  auto proxied = co_await post_via_tcp_proxy(url, std::move(body), std::move(header));
  if (proxied) co_return proxied;
  log_site(PROXY_FAILED_THROTTLE, heartbeat, log::Level::Warn, "TCP proxy fallback also failed: {}",
           proxied.error().message);
  co_return as_result();
}

std::string url_for_log(const std::string& url) {
  auto parsed = zqp_common::proxy::parse_whatwg_url(url);
  if (!parsed || !parsed->has_host()) return "<invalid-url>";
  std::string path = parsed->path;
  path = path.substr(0, path.find_first_of("?#"));
  std::string out = parsed->scheme + "://" + parsed->host;
  if (parsed->port) out += fmt::format(":{}", *parsed->port);
  return out + path;
}

std::string result_for_log(const Result<StatusBody>& direct) {
  if (direct) return fmt::format("Ok({})", direct->status);
  return fmt::format("Err({})", escape_debug(direct.error().message));
}

}  // namespace libkelvoran::common

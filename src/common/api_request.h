// JSON POSTs to the API server: directly over HTTP(S) with the TLS fallback
// and its memory, and through the rendezvous server's TCP proxy on a secured
// stream when the direct route fails or answers 5xx (or, by a built-in
// setting, as the only route).
#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error.h"
#include "rendezvous/messages.h"
#include "zqps_http/http_client.h"

namespace libkelvoran::common {

namespace asio = boost::asio;
using zqp_common::Result;
using zqps_http::http_client::AcceptInvalid;
using zqps_http::http_client::HttpResult;
using zqps_http::http_client::Response;

// Bodies of API replies are at most this long.
inline constexpr std::size_t API_BODY_LIMIT = 1024 * 1024;
// What a proxied reply's frame may hold beyond its body.
inline constexpr std::size_t PROXY_FRAME_OVERHEAD = 64 * 1024;
inline constexpr std::chrono::milliseconds POST_TIMEOUT{12'000};
inline constexpr std::uint64_t TCP_PROXY_TIMEOUT_MS = 36'000;
inline constexpr std::uint64_t TCP_PROXY_CONNECT_MS = 18'000;
inline constexpr std::int32_t RENDEZVOUS_PORT = 21116;

// One JSON POST walking the TLS fallback: retries after a transport failure
// with other TLS settings and remembers what answered. Any status answers.
asio::awaitable<HttpResult<Response>> post_request(std::string body, std::string url, std::string header,
                                                   std::string cache_url, std::optional<zqp_common::tls::TlsType> tls,
                                                   AcceptInvalid accept_invalid, AcceptInvalid initial_accept_invalid);

struct StatusBody {
  long status = 0;
  std::string body;
};
// The direct route with the remembered TLS settings of the URL.
asio::awaitable<Result<StatusBody>> http_post_text(std::string url, std::string body, std::string header);

bool tcp_proxy_eligible(const std::string& url);
std::vector<zqp_common::rendezvous::HeaderEntry> proxy_request_headers(const std::string& header);
asio::awaitable<Result<zqp_common::rendezvous::TcpProxyResponse>> tcp_proxy_request(
    std::string method, std::string url, std::vector<zqp_common::rendezvous::HeaderEntry> headers,
    zqp_common::Bytes body);
asio::awaitable<Result<std::string>> post_via_tcp_proxy(std::string url, std::string body, std::string header);
// The reply's body text on any status, or the error of the route that counts.
asio::awaitable<Result<std::string>> post_with_tcp_proxy_fallback(std::string url, std::string body,
                                                                  std::string header);

// For log lines: scheme, host, non-default port and path only.
std::string url_for_log(const std::string& url);
std::string result_for_log(const Result<StatusBody>& direct);

}  // namespace libkelvoran::common

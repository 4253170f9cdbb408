#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "proxy.h"
#include "run.h"
#include "socket_client.h"
#include "timeout.h"

namespace zqp_common::proxy {
namespace {

using connect_test::run;

std::string describe(const ProxyScheme& scheme) {
  const auto auth = [](const std::optional<ProxyAuth>& a) {
    return a ? fmt::format(" auth={}:{}", a->username, a->password) : std::string();
  };
  if (auto* h = std::get_if<Http>(&scheme)) return "http " + h->host + auth(h->auth);
  if (auto* h = std::get_if<Https>(&scheme)) return "https " + h->host + auth(h->auth);
  const auto& s = std::get<Socks5>(scheme);
  const auto& a = s.address.address();
  return fmt::format("socks5 {}{}:{}{}", a.is_v6() ? "[" + a.to_string() + "]" : a.to_string(), "", s.address.port(),
                     auth(s.auth));
}

std::string parsed(const std::string& url) {
  auto proxy = run(parse_proxy_url(url, 1000));
  return proxy ? describe(proxy->scheme) : proxy.error().message();
}

TEST(ProxyUrl, ParsesSchemesHostsPortsAndCredentials) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1:1080", "socks5 127.0.0.1:1080"},
      {"[::1]:1080", "socks5 [::1]:1080"},
      {"10.0.0.1", "socks5 10.0.0.1:1080"},
      {"socks5://user:secret@10.0.0.1", "socks5 10.0.0.1:1080 auth=user:secret"},
      {"socks5://user@10.0.0.1:1081", "socks5 10.0.0.1:1081"},
      {"socks5://localhost:1085", "socks5 127.0.0.1:1085"},
      {"localhost:1080", "The url is error: localhost:1080"},
      {"socks5h://10.0.0.1:1080", "The url is error: socks5h"},
      {"socks4://10.0.0.1:1080", "The url is error: socks4"},
      {"ftp://10.0.0.1", "The url is error: ftp"},
      {"http://ProxyHost:80", "http proxyhost"},
      {"https://proxyhost:8443", "https proxyhost:8443"},
      {"HTTPS://proxyhost:443/path", "https proxyhost"},
      {"http://[::1]:3128", "http [::1]:3128"},
      {"http://[0:0::0:1]:3128", "http [::1]:3128"},
      {"http://0x7f.1:8080", "http 127.0.0.1:8080"},
      {"http://u:p%40ss@proxy:3128", "http proxy:3128 auth=u:p%40ss"},
      {"http://u:p@ss@proxy:3128", "http proxy:3128 auth=u:p%40ss"},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(parsed(url), want) << url;
}

// A text the parser refuses is retried as a SOCKS5 host name, which would
// reach the resolver; the parser's own errors are checked on `parse_url`.
TEST(ProxyUrl, ParserErrorsCarryTheParsersDescription) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://", "The url parse error: empty host"},
      {"http://user@", "The url parse error: empty host"},
      {"socks5://:1080", "The url parse error: empty host"},
      {"socks5://u:p@", "The url parse error: empty host"},
      {"http://proxy:99999", "The url parse error: invalid port number"},
      {"http://proxy:80a", "The url parse error: invalid port number"},
      {"http://1.2.3.256", "The url parse error: invalid IPv4 address"},
      {"http://[::1", "The url parse error: invalid IPv6 address"},
      {"http://pro<xy", "The url parse error: invalid domain character"},
      {"10.0.0.1:1080", "The url parse error: relative URL without a base"},
      {"socks5:1080", "The url is error: socks5:1080"},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(parse_url(url).error().message(), want) << url;
}

TEST(ProxyUrl, SettingCredentialsReplaceUrlOnesOnlyWhenBothAreSet) {
  const auto with = [](std::string user, std::string pass) {
    auto proxy = run(proxy_from_settings({"http://a:b@proxy:3128", std::move(user), std::move(pass)}, 5));
    return describe(proxy->scheme);
  };
  EXPECT_EQ(with("", ""), "http proxy:3128 auth=a:b");
  EXPECT_EQ(with("x", ""), "http proxy:3128 auth=a:b");
  EXPECT_EQ(with("", "y"), "http proxy:3128 auth=a:b");
  EXPECT_EQ(with("x", "y"), "http proxy:3128 auth=x:y");
  auto proxy = run(proxy_from_settings({"socks5://127.0.0.1:9", "x", "y"}, 5));
  EXPECT_EQ(proxy->timeout_ms, 5u);
  EXPECT_EQ(describe(proxy->scheme), "socks5 127.0.0.1:9 auth=x:y");
}

TEST(ProxyUrl, HostPortAndServerName) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"http://ProxyHost:80", "proxyhost:80", "proxyhost"},
      {"https://proxyhost:8443", "proxyhost:8443", "proxyhost"},
      {"https://proxyhost", "proxyhost:443", "proxyhost"},
      {"http://[::1]:3128", "[::1]:3128", "::1"},
      {"http://10.1.2.3", "10.1.2.3:80", "10.1.2.3"},
      {"[::1]:1080", "[::1]:1080", "::1"},
  };
  for (const auto& [url, host_port, name] : cases) {
    auto proxy = run(parse_proxy_url(url, 0));
    ASSERT_TRUE(proxy) << url;
    EXPECT_EQ(proxy_host_port(proxy->scheme).value(), host_port) << url;
    EXPECT_EQ(proxy_host_name(proxy->scheme).value(), name) << url;
  }
  auto address = run(resolve_proxy_address(Http{"[::1]", std::nullopt}));
  EXPECT_EQ(address.value(), Endpoint(boost::asio::ip::make_address("::1"), 80));
  address = run(resolve_proxy_address(Https{"localhost:8443", std::nullopt}));
  EXPECT_EQ(address.value(), Endpoint(boost::asio::ip::make_address("127.0.0.1"), 8443));
}

TEST(ProxyTarget, ParsesAddressesAndRefusesBadTargets) {
  const std::string longest(255, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {"1.2.3.4:80", "1.2.3.4 80"},
      {"[2001:db8::1]:443", "[2001:db8::1] 443"},
      {"example.test:+8080", "example.test 8080"},
      {longest + ":1", longest + " 1"},
      {"host", "Target parse error: Target address is invalid: invalid address format"},
      {"host:", "Target parse error: Target address is invalid: invalid address format"},
      {"host:65536", "Target parse error: Target address is invalid: invalid address format"},
      {"host:-1", "Target parse error: Target address is invalid: invalid address format"},
      {":80", "Target parse error: Target address is invalid: invalid address format"},
      {"a b:80", "Target parse error: Target address is invalid: invalid address format"},
      {"evil\r\nX-Injected: 1\r\n:80", "Target parse error: Target address is invalid: invalid address format"},
      {"user@host:80", "Target parse error: Target address is invalid: invalid address format"},
      {std::string(256, 'a') + ":1", "Target parse error: Target address is invalid: overlong domain"},
  };
  for (const auto& [text, want] : cases) {
    auto target = parse_target(text);
    if (!target) {
      EXPECT_EQ(target.error().message(), want) << text;
      continue;
    }
    auto [host, port] = target_host_port(*target);
    EXPECT_EQ(fmt::format("{} {}", host, port), want) << text;
  }
}

TEST(ProxyConnectRequest, IsExactBytes) {
  const Http plain{"proxy", std::nullopt};
  const std::string simple = build_connect_request(plain, "proxied.host", 443);
  EXPECT_EQ(simple, "CONNECT proxied.host:443 HTTP/1.1\r\nHost: proxied.host:443\r\n\r\n");
  EXPECT_EQ(simple.size(), 61u);
  auto v6 = target_host_port(parse_target("[2001:db8::1]:443").value());
  EXPECT_EQ(build_connect_request(plain, v6.first, v6.second),
            "CONNECT [2001:db8::1]:443 HTTP/1.1\r\nHost: [2001:db8::1]:443\r\n\r\n");
  EXPECT_EQ(build_connect_request(Https{"p", ProxyAuth{"user", "pass"}}, "h", 7),
            "CONNECT h:7 HTTP/1.1\r\nHost: h:7\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
  EXPECT_EQ(build_connect_request(Http{"p", ProxyAuth{"u", ""}}, "h", 7),
            "CONNECT h:7 HTTP/1.1\r\nHost: h:7\r\nProxy-Authorization: Basic dTo=\r\n\r\n");
}

TEST(ProxyResponseHead, StatusAndParserErrors) {
  std::string many = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 17; ++i) many += fmt::format("X-{}: v\r\n", i);
  many += "\r\n";
  std::string sixteen = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 16; ++i) sixteen += fmt::format("X-{}: v\r\n", i);
  sixteen += "\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", "200"},
      {"HTTP/1.0 200 OK\r\n\r\n", "200"},
      {"HTTP/1.1 200\r\n\r\n", "200"},
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n\r\n", "407"},
      {sixteen, "200"},
      {many, "too many headers"},
      {"hello\r\n\r\n", "invalid HTTP version"},
      {"HTTP/2.0 200 OK\r\n\r\n", "invalid HTTP version"},
      {"HTTP/1.1 2x0 OK\r\n\r\n", "invalid response status"},
      {"HTTP/1.1 200 OK\r\nbad header\r\n\r\n", "invalid header name"},
      {"HTTP/1.1 200 OK\r\nX: a\x01" "b\r\n\r\n", "invalid header value"},
      {"HTTP/1.1 200 OK\rX\r\n\r\n", "invalid new line"},
      {"HTTP/1.1 20", "none"},
  };
  for (const auto& [head, want] : cases) {
    auto r = parse_response_head(head);
    const std::string got = !r ? std::string(describe(r.error())) : *r ? std::to_string(**r) : "none";
    EXPECT_EQ(got, want) << head;
  }
}

TEST(ProxyError, MessagesAndDebugForms) {
  const std::tuple<ProxyError, const char*, const char*> cases[] = {
      {ProxyError::io({stream::IoErrorKind::Other, "boom"}), "IO Error: boom", "IoError(\"boom\")"},
      {ProxyError::target_parse("t"), "Target parse error: t", "TargetParseError(\"t\")"},
      {ProxyError::http_parse(HttpParseErrorKind::TooManyHeaders), "HTTP parse error: too many headers",
       "HttpParseError(\"too many headers\")"},
      {ProxyError::header_too_long(4097), "The maximum response header length is exceeded: 4097",
       "MaximumResponseHeaderLengthExceeded(4097)"},
      {ProxyError::end_of_file(), "The end of file is reached", "EndOfFile"},
      {ProxyError::bad_scheme("socks5h"), "The url is error: socks5h", "UrlBadScheme(\"socks5h\")"},
      {ProxyError::url_parse("empty host"), "The url parse error: empty host", "UrlParseScheme(\"empty host\")"},
      {ProxyError::no_http_code(), "No HTTP code was found in the response", "NoHttpCode"},
      {ProxyError::http_code(407), "The HTTP code is not equal 200: 407", "HttpCode200(407)"},
      {ProxyError::resolution_failed("h"), "The proxy address resolution failed: h", "AddressResolutionFailed(\"h\")"},
      {ProxyError::system_tls("bad"), "The native tls error: bad", "SystemTlsError(\"bad\")"},
  };
  for (const auto& [error, message, debug] : cases) {
    EXPECT_EQ(error.message(), message);
    EXPECT_EQ(error.debug(), debug);
  }
}

TEST(DefaultPort, AddsPortUnlessPresent) {
  const std::tuple<const char*, int, const char*> cases[] = {
      {"fe80::1", 21116, "[fe80::1]:21116"}, {"[fe80::1]:5000", 21116, "[fe80::1]:5000"},
      {"10.0.0.1", 21116, "10.0.0.1:21116"}, {"host:7", 21116, "host:7"},
      {"server", 21116, "server:21116"},     {"server", -1, "server:-1"},
      {"[fe80::1]", 21116, "[fe80::1]"},
  };
  for (const auto& [host, port, want] : cases) EXPECT_EQ(socket_client::add_default_port(host, port), want) << host;
}

boost::asio::awaitable<int> after(std::chrono::milliseconds delay, int value) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return value;
}
boost::asio::awaitable<int> at_once(int value) { co_return value; }

TEST(Timeout, BoundsAnOperation) {
  EXPECT_EQ(run(timeout(0, after(std::chrono::milliseconds(50), 1))), std::unexpected(Elapsed{}));
  EXPECT_EQ(run(timeout(0, at_once(2))).value(), 2);
  EXPECT_EQ(run(timeout(UINT64_MAX, after(std::chrono::milliseconds(5), 3))).value(), 3);
  EXPECT_EQ(Elapsed{}.message(), "deadline has elapsed");
  // A lookup given up on finishes on its own; its late answer is dropped.
  EXPECT_EQ(run(timeout(0, tcp::resolve("localhost", 80))), std::unexpected(Elapsed{}));
  EXPECT_EQ(run(timeout(5000, tcp::resolve("localhost", 80))).value().value().front().port(), 80);
  const auto far = deadline_after(UINT64_MAX) - std::chrono::steady_clock::now();
  EXPECT_GT(far, std::chrono::hours(24 * 365 * 29));
}

}  // namespace
}  // namespace zqp_common::proxy

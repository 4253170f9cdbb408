// The WebSocket client against Beast servers on 127.0.0.1: frames and text
// messages, the TLS fallback order and its memory, refused upgrades, the
// time limit, and a connection through an HTTP CONNECT proxy.
#include <string>
#include <vector>

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "../identity_support.h"
#include "../settings_support.h"
#include "config/config2.h"
#include "support/capture_log.h"
#include "support/loopback.h"
#include "support/temp_dir.h"
#include "tls.h"
#include "websocket.h"
#include "ws_servers.h"

using namespace zqp_common;
using config::Config2;
using ws_test::Mode;
using ws_test::WsServer;

namespace {

class WebSocketClientTest : public ::testing::Test {
 protected:
  qexa_test::TempHome home;
  qexa_test::FakeIoreg ioreg{qexa_test::UUID_A};

  void SetUp() override {
    io_ = &io;
    settings_test::reset_records();
    tls::clear_tls_caches();
    tls::set_option_reader([](std::string_view key) { return Config2::get_option(key); });
  }
  void TearDown() override {
    tls::set_option_reader(nullptr);
    tls::clear_tls_caches();
  }
  // One runtime for the whole test: a stream stays bound to it.
  inline static boost::asio::io_context* io_ = nullptr;
  boost::asio::io_context io;

  template <class T>
  static T run(boost::asio::awaitable<T> task) {
    auto& io = *io_;
    io.restart();
    if constexpr (std::is_void_v<T>) {
      boost::asio::co_spawn(io, std::move(task), boost::asio::detached);
      io.run();
    } else {
      std::optional<T> out;
      boost::asio::co_spawn(
          io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(task)); }, boost::asio::detached);
      io.run();
      return std::move(*out);
    }
  }
  // Certificates are made by the openssl tool, which the ioreg stand-in
  // does not run: it steps aside meanwhile.
  std::optional<qexa_test::FakeIoreg> ioreg_again;
  std::unique_ptr<connect_test::Certificates> make_certificates() {
    zqp_common::process::set_runner({});
    auto certs = std::make_unique<connect_test::Certificates>();
    ioreg_again.emplace(qexa_test::UUID_A);
    return certs;
  }
  static std::vector<qexa_test::LoggedLine> ws_lines(const qexa_test::CaptureLog& log) {
    std::vector<qexa_test::LoggedLine> out;
    for (const auto& l : log.lines())
      if (l.target == "zqp_common::websocket") out.push_back(l);
    return out;
  }
  // Connects, reads the greeting and one echoed binary frame.
  static void exchange(websocket::WebSocketStream& s) {
    run([&]() -> boost::asio::awaitable<void> {
      auto greeting = co_await s.next_frame();
      EXPECT_TRUE(greeting && *greeting);
      if (greeting && *greeting) { EXPECT_EQ((*greeting)->view(), "hello"); }
      auto sent = co_await s.send_frame(Bytes::copy_from(std::string_view("\x01\x02frame")));
      EXPECT_TRUE(sent);
      auto echo = co_await s.next_frame();  // the ping before it is not seen
      EXPECT_TRUE(echo && *echo);
      if (echo && *echo) { EXPECT_EQ((*echo)->view(), "\x01\x02frame"); }
      co_return;
    }());
  }
};

// The bound of every connection the tests expect to end by itself, with a
// stream or an error: generous, since TLS handshakes and their fallbacks
// take seconds on a loaded machine under the sanitizers.
constexpr std::uint64_t kConnectMs = 30000;

TEST_F(WebSocketClientTest, PlainFramesAndTextBeforeCipher) {
  WsServer server(Mode::Echo);
  qexa_test::CaptureLog log;
  auto s = run(websocket::connect_stream(server.url("/ws/relay?x=1"), kConnectMs));
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->send_timeout_ms(), kConnectMs);
  EXPECT_EQ(s->local_address().address().to_string(), "127.0.0.1");
  EXPECT_EQ(server.last_target(), "/ws/relay?x=1");
  exchange(*s);
  EXPECT_TRUE(ws_lines(log).empty());
}

TEST_F(WebSocketClientTest, TextAfterCipherIsRefused) {
  WsServer server(Mode::Echo);
  auto s = run(websocket::connect_stream(server.url(), kConnectMs));
  ASSERT_TRUE(s) << s.error().message;
  s->cipher().emplace(tcp::Key{});
  auto frame = run(s->next_frame());
  ASSERT_TRUE(frame && !*frame);
  EXPECT_EQ((*frame).error().kind, IoErrorKind::InvalidData);
  EXPECT_EQ((*frame).error().message, "WebSocket text frame received after encryption was enabled");
}

// Sealed both ways once a cipher is installed: the echo opens again.
TEST_F(WebSocketClientTest, CipherSealsAndOpensBinaryFrames) {
  WsServer server(Mode::Echo);
  auto s = run(websocket::connect_stream(server.url(), kConnectMs));
  ASSERT_TRUE(s);
  run([&]() -> boost::asio::awaitable<void> {
    (void)co_await s->next_frame();  // greeting, before the key
    tcp::Key key{};
    key[0] = 7;
    s->cipher().emplace(key);
    // The server echoes our sealed frame; a single-key cipher opens it.
    EXPECT_TRUE(co_await s->send_frame(Bytes::copy_from(std::string_view("secret"))));
    auto echo = co_await s->next_frame();
    EXPECT_TRUE(echo && *echo);
    if (echo && *echo) { EXPECT_EQ((*echo)->view(), "secret"); }
    co_return;
  }());
}

TEST_F(WebSocketClientTest, SelfSignedWithInsecureFallbackIsRememberedAfterOneWarning) {
  const auto certs = make_certificates();
  WsServer server(Mode::Echo, certs->self_cert.string(), certs->self_key.string());
  Config2::set_option("allow-insecure-tls-fallback", "Y");
  {
    qexa_test::CaptureLog log;
    auto s = run(websocket::connect_stream(server.url(), kConnectMs));
    ASSERT_TRUE(s) << s.error().message;
    exchange(*s);
    const auto lines = ws_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_TRUE(lines[0].message.starts_with("WebSocket connection with built-in TLS failed, try accept invalid certs: " +
                                             server.url() + ", "))
        << lines[0].message;
  }
  EXPECT_EQ(tls::get_cached_tls_type(server.url()), tls::TlsType::BuiltinTls);
  EXPECT_EQ(tls::get_cached_insecure_fallback(server.url()), true);
  qexa_test::CaptureLog log;
  auto again = run(websocket::connect_stream(server.url(), kConnectMs));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(ws_lines(log).empty());
}

// Without the option: built-in TLS, then system TLS, then the final error.
TEST_F(WebSocketClientTest, SelfSignedWithoutFallbackTriesSystemTlsThenFails) {
  const auto certs = make_certificates();
  WsServer server(Mode::Echo, certs->self_cert.string(), certs->self_key.string());
  qexa_test::CaptureLog log;
  auto s = run(websocket::connect_stream(server.url(), kConnectMs));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message.starts_with("WebSocket error: ")) << s.error().message;
  const auto lines = ws_lines(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].message.starts_with("WebSocket connection with built-in TLS failed, try system TLS: " +
                                           server.url()))
      << lines[0].message;
  EXPECT_EQ(lines[1].level, log::Level::Error);
  EXPECT_TRUE(lines[1].message.starts_with("WebSocket connection failed with tls_type System: " + server.url()))
      << lines[1].message;
  EXPECT_EQ(server.upgrades(), 0);
  EXPECT_FALSE(tls::get_cached_tls_type(server.url()));
}

TEST_F(WebSocketClientTest, TrustedCertificateNeedsNoFallback) {
  const auto certs = make_certificates();
  qexa_test::ScopedEnv roots("SSL_CERT_FILE", certs->ca.string());
  WsServer server(Mode::Echo, certs->cert.string(), certs->key.string());
  qexa_test::CaptureLog log;
  auto s = run(websocket::connect_stream(server.url(), kConnectMs));
  ASSERT_TRUE(s) << s.error().message;
  exchange(*s);
  EXPECT_TRUE(ws_lines(log).empty());
  EXPECT_EQ(tls::get_cached_tls_type(server.url()), tls::TlsType::BuiltinTls);
}

TEST_F(WebSocketClientTest, RefusedUpgradeMessages) {
  const std::vector<std::pair<Mode, std::string>> cases = {
      {Mode::Redirect,
       "WebSocket connection failed (HTTP error: 301 Moved Permanently). The server may not support WebSocket."},
      {Mode::NotFound, "WebSocket error: HTTP error: 404 Not Found"},
  };
  for (const auto& [mode, expected] : cases) {
    WsServer server(mode);
    auto s = run(websocket::connect_stream(server.url(), kConnectMs));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, expected);
  }
}

TEST_F(WebSocketClientTest, TimeLimitEndsWithoutFallbackOrLog) {
  WsServer server(Mode::Silent);
  qexa_test::CaptureLog log;
  const std::string url = "wss://127.0.0.1:" + std::to_string(server.port()) + "/ws/id";
  auto s = run(websocket::connect_stream(url, 200));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "deadline has elapsed");
  EXPECT_TRUE(ws_lines(log).empty());
}

// A refused connection takes the fallback path as a TLS failure does; a
// "ws://" URL is tried once.
TEST_F(WebSocketClientTest, RefusedServerRunsTheFallbackTable) {
  const connect_test::RefusingPort refusing;
  const std::string port = std::to_string(refusing.port());  // nothing listens there
  const std::string wss = "wss://127.0.0.1:" + port + "/ws/id";
  const std::string ws = "ws://127.0.0.1:" + port + "/ws/id";
  const struct {
    std::string url;
    std::string option;
    std::vector<std::string> lines;  // each with ", " + the error after it
  } cases[] = {
      {wss, "Y",
       {"WebSocket connection with built-in TLS failed, try accept invalid certs: " + wss,
        "WebSocket connection with built-in TLS failed, try system TLS: " + wss,
        "WebSocket connection with system TLS failed, try accept invalid certs: " + wss,
        "WebSocket connection failed with tls_type System: " + wss}},
      {wss, "N",
       {"WebSocket connection with built-in TLS failed, try system TLS: " + wss,
        "WebSocket connection failed with tls_type System: " + wss}},
      {ws, "Y", {"WebSocket connection failed with tls_type Plain: " + ws}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.option);
    Config2::set_option("allow-insecure-tls-fallback", c.option);
    qexa_test::CaptureLog log;
    auto s = run(websocket::connect_stream(c.url, kConnectMs));
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message.starts_with("WebSocket error: Failed to connect to 127.0.0.1:" + port))
        << s.error().message;
    const auto lines = ws_lines(log);
    ASSERT_EQ(lines.size(), c.lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].message.starts_with(c.lines[i] + ", Failed to connect to ")) << lines[i].message;
      EXPECT_EQ(lines[i].level, i + 1 < lines.size() ? log::Level::Warn : log::Level::Error);
    }
    if (c.url == wss) {
      EXPECT_FALSE(tls::get_cached_tls_type(c.url));
    }
  }
}

TEST_F(WebSocketClientTest, ThroughHttpConnectProxy) {
  WsServer server(Mode::Echo);
  ws_test::RelayProxy proxy;
  Config2::set_socks(config::Socks5Server{proxy.url(), "", ""});
  auto s = run(websocket::connect_stream(server.url(), kConnectMs));
  ASSERT_TRUE(s) << s.error().message;
  exchange(*s);
  EXPECT_EQ(proxy.tunnels(), 1);
  EXPECT_EQ(server.upgrades(), 1);
}

// Through a proxy the URL must name a host and a port the scheme implies.
TEST_F(WebSocketClientTest, ProxyUrlChecksComeBeforeAnyConnection) {
  ws_test::RelayProxy proxy;
  const std::optional<config::Socks5Server> socks = config::Socks5Server{proxy.url(), "", ""};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mailto:nobody", "WebSocket error: Invalid WebSocket URL: no host"},
      {"http://127.0.0.1/ws/id", "WebSocket error: Invalid WebSocket URL scheme"},
  };
  for (const auto& [url, expected] : cases) {
    auto r = run(websocket::connect_with_tls(url, socks, 3000, true, tls::TlsType::Plain, false, false));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, expected) << url;
  }
  EXPECT_EQ(proxy.tunnels(), 0);
  // An explicit port lets "http" go ahead (and fail at the handshake).
  WsServer server(Mode::NotFound);
  auto r = run(websocket::connect_with_tls("http://127.0.0.1:" + std::to_string(server.port()) + "/ws/id", socks,
                                           3000, true, tls::TlsType::Plain, false, false));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "WebSocket error: HTTP error: 404 Not Found");
  EXPECT_EQ(proxy.tunnels(), 1);
}

}  // namespace

#include <map>

#include <gtest/gtest.h>

#include "frame_judge.h"
#include "proxy.h"
#include "support/capture_log.h"
#include "support/loopback.h"
#include "tls.h"

namespace zqp_common::proxy {
namespace {

using namespace connect_test;

// The bound of a connection the test expects to end by itself: generous, as
// TLS handshakes take seconds on a loaded machine under the sanitizers.
constexpr std::uint64_t kConnectMs = 30000;

// An HTTPS proxy on loopback: TLS with the given certificate, then CONNECT
// answered with 200 and a greeting, then an echo; or, `judging`, 200 alone
// and a tunnel that ends at a peer judging frames.
Handler tls_proxy(std::shared_ptr<asio::ssl::context> context, bool judging = false) {
  return [context, judging](Tcp::socket socket) -> asio::awaitable<void> {
    asio::ssl::stream<Tcp::socket> tls(std::move(socket), *context);
    auto [hec] = co_await tls.async_handshake(asio::ssl::stream_base::server, use_tuple);
    if (hec) co_return;
    std::string head;
    auto [ec, n] = co_await asio::async_read_until(tls, asio::dynamic_buffer(head), "\r\n\r\n", use_tuple);
    if (ec) co_return;
    const std::string reply = std::string("HTTP/1.1 200 Connection established\r\n\r\n") + (judging ? "" : "hello");
    co_await asio::async_write(tls, asio::buffer(reply), use_tuple);
    if (judging) co_await judge_frames(tls);
    else co_await echo(tls);
  };
}

class HttpsProxy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certs_ = new Certificates(); }
  static void TearDownTestSuite() { delete certs_; }

  void SetUp() override {
    tls::clear_tls_caches();
    tls::set_option_reader([this](std::string_view key) { return options_[std::string(key)]; });
  }
  void TearDown() override {
    tls::set_option_reader(nullptr);
    tls::clear_tls_caches();
  }

  std::shared_ptr<asio::ssl::context> server_context(bool self_signed) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    context->use_certificate_chain_file((self_signed ? certs_->self_cert : certs_->cert).string());
    context->use_private_key_file((self_signed ? certs_->self_key : certs_->key).string(), asio::ssl::context::pem);
    return context;
  }

  // System roots: the throwaway CA when `trusted`, else none at all.
  void trust_ca(bool trusted) {
    roots_.emplace("SSL_CERT_FILE", (trusted ? certs_->ca : certs_->empty_bundle).string());
    folder_.emplace("SSL_CERT_DIR", certs_->dir.path().string());
  }

  static asio::awaitable<std::string> connect(std::string url, std::uint64_t ms = kConnectMs) {
    auto proxy = co_await parse_proxy_url(url, ms);
    auto tunnel = co_await std::move(*proxy).connect("target.test:443", std::nullopt);
    if (!tunnel) co_return tunnel.error().message();
    std::array<std::uint8_t, 16> buf{};
    auto n = co_await tunnel->stream->read_some(buf);
    co_return n ? "ok " + std::string(reinterpret_cast<char*>(buf.data()), *n) : n.error().message;
  }

  static inline Certificates* certs_ = nullptr;
  std::map<std::string, std::string> options_;
  std::optional<qexa_test::ScopedEnv> roots_, folder_;
};

TEST_F(HttpsProxy, TrustedCertificateNeedsOneAttempt) {
  trust_ca(true);
  for (const char* host : {"localhost", "127.0.0.1"}) {
    Loop loop;
    Server server(loop.io, tls_proxy(server_context(false)));
    qexa_test::CaptureLog log;
    const std::string url = fmt::format("https://{}:{}", host, server.port());
    EXPECT_EQ(loop.run(connect(url)), "ok hello") << host;
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(tls::get_cached_tls_type(url), tls::TlsType::BuiltinTls);
    options_["allow-insecure-tls-fallback"] = "Y";
    EXPECT_EQ(tls::get_cached_insecure_fallback(url), false);
    options_.clear();
    EXPECT_FALSE(log.contains("Falling back"));
  }
}

TEST_F(HttpsProxy, SelfSignedWithInsecureFallbackAllowed) {
  trust_ca(false);
  options_["allow-insecure-tls-fallback"] = "Y";
  Loop loop;
  Server server(loop.io, tls_proxy(server_context(true)));
  const std::string url = fmt::format("https://localhost:{}", server.port());
  {
    qexa_test::CaptureLog log;
    EXPECT_EQ(loop.run(connect(url)), "ok hello");
    EXPECT_EQ(log.messages().back(), "Falling back to Builtin (accept invalid cert) for HTTPS proxy server.");
    EXPECT_EQ(log.lines().back().level, log::Level::Warn);
    EXPECT_FALSE(log.contains("for HTTPS proxy server.") && log.contains("Falling back to System"));
  }
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(tls::get_cached_tls_type(url), tls::TlsType::BuiltinTls);
  EXPECT_EQ(tls::get_cached_insecure_fallback(url), true);

  qexa_test::CaptureLog log;
  EXPECT_EQ(loop.run(connect(url)), "ok hello");
  EXPECT_EQ(server.connections(), 3);
  EXPECT_FALSE(log.contains("Falling back"));
  EXPECT_FALSE(log.contains("Failed to connect"));
}

TEST_F(HttpsProxy, SelfSignedWithoutFallbackEndsWithSystemEngine) {
  trust_ca(false);
  Loop loop;
  Server server(loop.io, tls_proxy(server_context(true)));
  const std::string url = fmt::format("https://localhost:{}", server.port());
  qexa_test::CaptureLog log;
  const auto got = loop.run(connect(url));
  EXPECT_TRUE(got.starts_with("The native tls error: ")) << got;
  EXPECT_TRUE(log.contains("Falling back to System for HTTPS proxy server."));
  EXPECT_FALSE(log.contains("accept invalid cert"));
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(tls::get_cached_tls_type(url), std::nullopt);
}

TEST_F(HttpsProxy, RememberedChoiceGetsOneAttempt) {
  trust_ca(false);
  Loop loop;
  Server server(loop.io, tls_proxy(server_context(true)));
  const std::string url = fmt::format("https://localhost:{}", server.port());
  tls::remember_tls_type(url, tls::TlsType::BuiltinTls, false);
  {
    qexa_test::CaptureLog log;
    const auto got = loop.run(connect(url));
    EXPECT_TRUE(got.starts_with("IO Error: ")) << got;
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back().level, log::Level::Error);
    EXPECT_TRUE(log.messages().back().starts_with("Failed to connect to HTTPS proxy server with Builtin: IoError(\""))
        << log.messages().back();
    EXPECT_EQ(server.connections(), 1);
  }
  // A remembered system engine is used alone, here accepting the certificate.
  tls::remember_tls_type(url, tls::TlsType::SystemTls, true);
  options_["allow-insecure-tls-fallback"] = "Y";
  EXPECT_EQ(loop.run(connect(url)), "ok hello");
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(tls::get_cached_tls_type(url), tls::TlsType::SystemTls);
  tls::remember_tls_type(url, tls::TlsType::SystemTls, false);
  EXPECT_TRUE(loop.run(connect(url)).starts_with("The native tls error: "));
  EXPECT_EQ(server.connections(), 3);
}

TEST_F(HttpsProxy, SlowProxyEndsWithDeadlineAndNoFallback) {
  trust_ca(false);
  options_["allow-insecure-tls-fallback"] = "Y";
  Loop loop;
  Server server(loop.io, [](Tcp::socket socket) -> asio::awaitable<void> {
    asio::steady_timer t(socket.get_executor(), std::chrono::seconds(10));
    co_await t.async_wait(use_tuple);
  });
  qexa_test::CaptureLog log;
  EXPECT_EQ(loop.run(connect(fmt::format("https://localhost:{}", server.port()), 50)), "deadline has elapsed");
  EXPECT_FALSE(log.contains("Falling back"));
}

// A send that times out over the TLS tunnel of an HTTPS proxy is finished
// before the next frame, never cut or sent twice.
TEST_F(HttpsProxy, SendTimeoutKeepsTheTlsTunnelWhole) {
  trust_ca(true);
  Loop loop;
  Server server(loop.io, tls_proxy(server_context(false), true));
  const auto got = loop.run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto proxy = co_await parse_proxy_url(fmt::format("https://localhost:{}", server.port()), kConnectMs);
    auto tunnel = co_await std::move(*proxy).connect("target.test:443", std::nullopt);
    if (!tunnel) {
      std::vector<std::string> failed{tunnel.error().message()};
      co_return failed;
    }
    stream::Stream framed(stream::FramedTcpStream(std::move(tunnel->stream), tunnel->local_address));
    co_return co_await send_until_timeout(framed);
  }());
  ASSERT_EQ(got.size(), 4u) << got[0];
  EXPECT_EQ(got[0], "deadline has elapsed");
  EXPECT_EQ(got[1], "end sent");
  EXPECT_EQ(got[2], got[3]);
}

TEST(TlsServerName, DnsNamesAndIpLiterals) {
  const std::pair<const char*, bool> cases[] = {
      {"proxy.example", true}, {"localhost", true}, {"::1", true},          {"10.0.0.1", true},
      {"bad_name-.test", false}, {"-x.test", false}, {"a..b", false},     {"", false},
      {"sp ace.test", false},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(tls::is_valid_server_name(name), valid) << name;
}

}  // namespace
}  // namespace zqp_common::proxy

// The rendezvous key exchange and the API requests carried through the
// rendezvous server's TCP proxy, against a fake rendezvous server that signs
// its exchange (or breaks it on purpose) and forwards to a real HTTP server.
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "common/api_request.h"
#include "common/secure_tcp.h"
#include "config/config2.h"
#include "config/settings.h"
#include "fake_api_server.h"
#include "fake_rendezvous.h"
#include "socket_client.h"
#include "support/capture_log.h"
#include "support/http_server.h"
#include "support/loopback.h"
#include "support/run_coroutine.h"
#include "support/temp_dir.h"
#include "tls.h"
#include "ui_interface/option_snapshot.h"

namespace {

using namespace libkelvoran;
using zqp_common::config::Config2;
using zqp_common::rendezvous::HeaderEntry;
using zqp_common::rendezvous::TcpProxyResponse;
using api_test::Opening;

class TcpProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    zqp_common::socket_client::set_proxy_source([] { return std::optional<zqp_common::config::Socks5Server>(); });
    zqp_common::tls::clear_tls_caches();
    routes_.install(api_.routes());
    api_.start();
    rendezvous_.forward_to = api_.url();
    Config2::set_option("key", rendezvous_.public_key());
    Config2::set_option("custom-rendezvous-server", fmt::format("127.0.0.1:{}", rendezvous_.port()));
    use_api(api_.url());
  }
  void TearDown() override {
    zqp_common::socket_client::set_proxy_source({});
    zqp_common::config::BUILTIN_SETTINGS().write([](auto& m) { m.clear(); });
    ui_interface::detail::reset_option_snapshot();
  }
  void use_api(const std::string& api) {
    Config2::set_option("api-server", api);
    ui_interface::detail::reset_option_snapshot();
  }

  qexa_test::TempHome home_;
  api_test::FakeApiRoutes routes_;
  qexa_test::HttpServer api_;
  api_test::FakeRendezvous rendezvous_;
};

TEST_F(TcpProxy, KeyExchangeOutcomes) {
  struct Case {
    Opening opening;
    std::uint32_t version;
    bool params;
    std::string error;  // empty: the proxied request succeeds
  };
  const std::vector<Case> cases = {
      {Opening::Signed, 0, true, ""},
      {Opening::Signed, 7, false, ""},
      {Opening::Signed, 3, true, ""},
      {Opening::Plain, 0, false, ""},
      {Opening::TwoKeys, 0, true, "Handshake failed: invalid key exchange message"},
      {Opening::WrongSigner, 0, true, "Signature mismatch in key exchange"},
      {Opening::LongContent, 0, false, "Wrong their public length in key exchange"},
      {Opening::TopBitNoParams, 0, false, "Missing or invalid signed key exchange parameters"},
      {Opening::ParamsMismatch, 1, true, "Key exchange version or public key does not match its signature"},
  };
  rendezvous_.forward_to.clear();
  rendezvous_.reply.body = zqp_common::Bytes::copy_from(std::string_view("through"));
  for (const auto& c : cases) {
    rendezvous_.opening = c.opening;
    rendezvous_.version = c.version;
    rendezvous_.send_params = c.params;
    qexa_test::CaptureLog log;
    auto r = qexa_test::run(common::post_via_tcp_proxy(api_.url("/api/x"), "{}", ""));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, "through");
      EXPECT_EQ(log.contains("did not open with a key exchange"), c.opening == Opening::Plain);
    } else {
      ASSERT_FALSE(r) << static_cast<int>(c.opening);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  // Version 0 is answered with 0 (one key), any other with 1 (a key per direction).
  EXPECT_EQ(rendezvous_.answered_versions(), (std::vector<std::uint32_t>{0, 1, 1}));
}

// An empty option "key" falls back to the key of the default settings,
// which hold the build's rendezvous key. With the fake server's key in
// their place (as a build made with that key has it) the request goes
// through; with the build's own key, or with no default key at all (the
// build's key again), the handshake checks the fake's signature against
// that well-formed key and fails as against any other signer (an empty key
// would be refused as invalid).
TEST_F(TcpProxy, EmptyKeyOptionUsesTheBuildSetting) {
  ASSERT_NE(rendezvous_.public_key(), zqp_common::build::RENDEZVOUS_SERVER_KEY);
  auto default_key = [] {
    return zqp_common::config::DEFAULT_SETTINGS().read([](const zqp_common::config::OptionMap& m) {
      auto it = m.find("key");
      return it == m.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
    });
  };
  ASSERT_EQ(default_key(), std::string(zqp_common::build::RENDEZVOUS_SERVER_KEY));
  struct Restore {
    ~Restore() {
      zqp_common::config::DEFAULT_SETTINGS().write(
          [](zqp_common::config::OptionMap& m) { m["key"] = zqp_common::build::RENDEZVOUS_SERVER_KEY; });
    }
  } restore;
  rendezvous_.forward_to.clear();
  rendezvous_.reply.body = zqp_common::Bytes::copy_from(std::string_view("through"));
  Config2::set_option("key", "");
  struct Case {
    std::optional<std::string> default_key;
    std::string outcome;
  } cases[] = {
      {rendezvous_.public_key(), "through"},
      {std::string(zqp_common::build::RENDEZVOUS_SERVER_KEY), "Signature mismatch in key exchange"},
      {std::nullopt, "Signature mismatch in key exchange"},
  };
  for (const auto& c : cases) {
    zqp_common::config::DEFAULT_SETTINGS().write([&](zqp_common::config::OptionMap& m) {
      if (c.default_key) m["key"] = *c.default_key;
      else m.erase("key");
    });
    ui_interface::detail::reset_option_snapshot();
    auto r = qexa_test::run(common::post_via_tcp_proxy(api_.url("/api/x"), "{}", ""));
    EXPECT_EQ(r ? *r : r.error().message, c.outcome) << "default key '" << c.default_key.value_or("(none)") << "'";
  }
}

// The line of a request sent through the proxy names the call that wrote
// it, for other URLs as for throttled heartbeats: the file and line of the
// statement in src/common/api_request.cpp that holds its text.
TEST_F(TcpProxy, RequestLinesNameTheirCallSite) {
  rendezvous_.forward_to.clear();
  rendezvous_.reply.body = zqp_common::Bytes::copy_from(std::string_view("through"));
  std::vector<std::string> source;
  {
    std::ifstream in(std::string(QEXA_SOURCE_DIR) + "/src/common/api_request.cpp");
    for (std::string line; std::getline(in, line);) source.push_back(line);
  }
  ASSERT_FALSE(source.empty());
  for (const std::string path : {"/api/x", "/api/heartbeat"}) {
    qexa_test::CaptureLog log;
    auto r = qexa_test::run(common::post_via_tcp_proxy(api_.url(path), "{}", ""));
    ASSERT_TRUE(r) << r.error().message;
    std::optional<qexa_test::LoggedLine> sent;
    for (const auto& l : log.lines())
      if (l.message.starts_with("Sending POST " + path + " via TCP proxy to ")) sent = l;
    ASSERT_TRUE(sent) << path;
    EXPECT_EQ(sent->file, "src/common/api_request.cpp") << path;
    ASSERT_GE(sent->line, 1u);
    ASSERT_LE(sent->line, source.size());
    EXPECT_NE(source[sent->line - 1].find("\"Sending {} {} via TCP proxy to {}\""), std::string::npos)
        << path << ": line " << sent->line << " is " << source[sent->line - 1];
  }
}

TEST_F(TcpProxy, ServerKeyMustBePadded32Bytes) {
  for (std::string key : {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}) {
    Config2::set_option("key", key);
    auto r = qexa_test::run(common::post_via_tcp_proxy(api_.url("/api/x"), "{}", ""));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Handshake failed: invalid public key from rendezvous server");
  }
}

TEST_F(TcpProxy, ServerThatClosesAtOnceLeavesTheStreamPlainAndSilenceTimesOut) {
  auto secure = [&]() -> boost::asio::awaitable<std::string> {
    auto stream = co_await zqp_common::socket_client::connect_tcp(fmt::format("127.0.0.1:{}", rendezvous_.port()), 3000);
    if (!stream) co_return stream.error().message;
    auto r = co_await common::secure_tcp(*stream, rendezvous_.public_key(), true);
    co_return r ? "ok" : r.error().message;
  };
  rendezvous_.opening = Opening::Close;
  EXPECT_EQ(qexa_test::run(secure()), "ok");
  rendezvous_.opening = Opening::Silent;
  EXPECT_EQ(qexa_test::run(secure()), "deadline has elapsed");
}

TEST_F(TcpProxy, ProxiedRequestKeepsTheQueryAndHeaders) {
  rendezvous_.forward_to.clear();
  rendezvous_.reply.field_1 = 500;
  rendezvous_.reply.body = zqp_common::Bytes::copy_from(std::string_view("{\"accepted\":true}"));
  qexa_test::CaptureLog log;
  auto r = qexa_test::run(common::post_via_tcp_proxy(api_.url("/api/x?y=1"), "{\"b\":2}", "content-type: text/x"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "{\"accepted\":true}") << "a 500 without an error is a body";
  const auto requests = rendezvous_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/x?y=1");
  EXPECT_EQ(requests[0].body.view(), "{\"b\":2}");
  ASSERT_EQ(requests[0].headers.size(), 1u);
  EXPECT_EQ(requests[0].headers[0].name, "content-type");
  EXPECT_TRUE(log.contains(fmt::format("Sending POST /api/x via TCP proxy to 127.0.0.1:{}", rendezvous_.port())))
      << testing::PrintToString(log.messages());

  rendezvous_.reply.error = "upstream down";
  r = qexa_test::run(common::post_via_tcp_proxy(api_.url("/api/x"), "{}", ""));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "TCP proxy error: upstream down");

  EXPECT_EQ(common::proxy_request_headers("").size(), 1u);
  const auto two = common::proxy_request_headers("X-A: 1");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].name, "Content-Type");
  EXPECT_EQ(two[1].name, "X-A");
}

// A proxied reply is bounded as the direct route's body is: a body at the
// cap passes, one byte more fails, and a frame far beyond it fails before
// its bytes are read.
TEST_F(TcpProxy, RepliesAreBoundedLikeTheDirectRoute) {
  rendezvous_.forward_to.clear();
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {common::API_BODY_LIMIT, ""},
      {common::API_BODY_LIMIT + 1, "response body exceeds 1048576 bytes"},
      {8 * common::API_BODY_LIMIT, "TCP proxy read error: Too big packet"},
  };
  for (const auto& [size, error] : cases) {
    rendezvous_.reply.body = zqp_common::Bytes::copy_from(std::string(size, 'x'));
    auto r = qexa_test::run(common::post_via_tcp_proxy(api_.url("/api/x"), "{}", ""));
    if (error.empty()) {
      ASSERT_TRUE(r) << size << ": " << r.error().message;
      EXPECT_EQ(r->size(), size);
    } else {
      ASSERT_FALSE(r) << size;
      EXPECT_EQ(r.error().message, error) << size;
    }
  }
}

TEST_F(TcpProxy, FallbackPolicy) {
  // A 404 is returned as it is, without the proxy.
  auto missing = qexa_test::run(common::post_with_tcp_proxy_fallback(api_.url("/api/none"), "{}", ""));
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_TRUE(rendezvous_.requests().empty());

  // A 5xx goes to the proxy, which forwards to the same server.
  qexa_test::CaptureLog log;
  auto five = qexa_test::run(common::post_with_tcp_proxy_fallback(api_.url("/status/500"), "{}", ""));
  ASSERT_TRUE(five) << five.error().message;
  EXPECT_EQ(*five, R"({"accepted":true})");
  EXPECT_EQ(rendezvous_.requests().size(), 1u);
  EXPECT_TRUE(log.contains(fmt::format("HTTP POST to {} failed or 5xx (result: Ok(500)), trying TCP proxy fallback",
                                       api_.url("/status/500"))))
      << testing::PrintToString(log.messages());

  // Another host than the API server's is never proxied.
  const std::string other = fmt::format("http://localhost:{}/status/500", api_.port());
  auto direct = qexa_test::run(common::post_with_tcp_proxy_fallback(other, "{}", ""));
  ASSERT_TRUE(direct);
  EXPECT_EQ(rendezvous_.requests().size(), 1u);

  // With WebSocket allowed the proxy is never used, even when forced.
  zqp_common::config::BUILTIN_SETTINGS().write([](auto& m) { m["use-raw-tcp-for-api"] = "Y"; });
  Config2::set_option("allow-websocket", "Y");
  ASSERT_TRUE(qexa_test::run(common::post_with_tcp_proxy_fallback(api_.url("/status/500"), "{}", "")));
  EXPECT_EQ(rendezvous_.requests().size(), 1u);

  // Forced: only the proxy, its failure is the result.
  Config2::set_option("allow-websocket", "N");
  auto forced = qexa_test::run(common::post_with_tcp_proxy_fallback(api_.url("/echo"), "{\"f\":1}", ""));
  ASSERT_TRUE(forced) << forced.error().message;
  EXPECT_EQ(*forced, "{\"f\":1}");
  EXPECT_EQ(rendezvous_.requests().size(), 2u);
  EXPECT_TRUE(routes_.content_types().size() == 1u) << "the echo route saw only the forwarded request";
  rendezvous_.opening = Opening::WrongSigner;
  auto forced_fail = qexa_test::run(common::post_with_tcp_proxy_fallback(api_.url("/echo"), "{}", ""));
  ASSERT_FALSE(forced_fail);
  EXPECT_EQ(forced_fail.error().message, "Signature mismatch in key exchange");
}

TEST_F(TcpProxy, WhenBothRoutesFailTheDirectErrorCounts) {
  const connect_test::RefusingPort refusing;
  const auto closed = refusing.port();
  use_api(fmt::format("http://127.0.0.1:{}", closed));
  rendezvous_.opening = Opening::WrongSigner;
  qexa_test::CaptureLog log;
  auto r = qexa_test::run(common::post_with_tcp_proxy_fallback(fmt::format("http://u:p@127.0.0.1:{}/api/x?q=1", closed), "{}", ""));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message, "Signature mismatch in key exchange");
  EXPECT_TRUE(log.contains("TCP proxy fallback also failed: Signature mismatch in key exchange"));
  EXPECT_TRUE(log.contains(fmt::format("HTTP POST to http://127.0.0.1:{}/api/x failed or 5xx (result: Err(\"", closed)))
      << testing::PrintToString(log.messages());

  // The proxy route answers when the direct one cannot connect.
  rendezvous_.opening = Opening::Signed;
  rendezvous_.forward_to.clear();
  rendezvous_.reply.body = zqp_common::Bytes::copy_from(std::string_view("via proxy"));
  auto proxied = qexa_test::run(common::post_with_tcp_proxy_fallback(fmt::format("http://127.0.0.1:{}/api/x", closed), "{}", ""));
  ASSERT_TRUE(proxied) << proxied.error().message;
  EXPECT_EQ(*proxied, "via proxy");
}

TEST(TcpProxyLog, UrlAndResultForms) {
  EXPECT_EQ(common::url_for_log("https://u:p@Example.org:443/a/b?q#f"), "https://example.org/a/b");
  EXPECT_EQ(common::url_for_log("http://[::1]:8080/x"), "http://[::1]:8080/x");
  EXPECT_EQ(common::url_for_log("not a url"), "<invalid-url>");
  EXPECT_EQ(common::result_for_log(common::StatusBody{503, ""}), "Ok(503)");
  EXPECT_EQ(common::result_for_log(zqp_common::fail("a \"b\"\n")), R"(Err("a \"b\"\n"))");
}

}  // namespace

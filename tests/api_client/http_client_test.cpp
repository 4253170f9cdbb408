// The HTTP clients against real HTTP(S) servers and real proxies on
// loopback: the TLS fallback of the JSON POST and of the strict client with
// its memory, redirects, time limits, bounded and zstd bodies, and requests
// through tinyproxy and microsocks with credentials (their logs show the
// request went through them).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/api_request.h"
#include "fake_api_server.h"
#include "socket_client.h"
#include "support/capture_log.h"
#include "support/http_server.h"
#include "support/loopback.h"
#include "support/run_coroutine.h"
#include "tls.h"
#include "zqps_http/http_client.h"

namespace {

using namespace libkelvoran;
using zqp_common::tls::TlsType;
using zqps_http::http_client::HttpError;
namespace http = zqps_http::http_client;
namespace tls = zqp_common::tls;

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    tls::clear_tls_caches();
    tls::set_option_reader([this](std::string_view key) {
      auto it = options_.find(std::string(key));
      return it == options_.end() ? std::string() : it->second;
    });
    zqp_common::socket_client::set_proxy_source([this] { return proxy_; });
    routes_.install(trusted_.routes());
    trusted_.start();
    routes_.install(untrusted_.routes());
    untrusted_.start();
    routes_.install(plain_.routes());
    plain_.start();
  }
  void TearDown() override {
    routes_.release_stall();
    tls::set_option_reader({});
    zqp_common::socket_client::set_proxy_source({});
    tls::clear_tls_caches();
  }

  std::vector<std::string> warnings(const qexa_test::CaptureLog& log) const {
    std::vector<std::string> out;
    for (const auto& l : log.lines()) {
      if (l.level == zqp_common::log::Level::Warn && l.target == "libkelvoran::common") out.push_back(l.message);
    }
    return out;
  }

  connect_test::Certificates certificates_;
  connect_test::Certificates foreign_;  // a CA nobody trusts
  qexa_test::TempDir no_folder_;
  qexa_test::ScopedEnv cert_file_{"SSL_CERT_FILE", certificates_.ca.string()};
  qexa_test::ScopedEnv cert_dir_{"SSL_CERT_DIR", no_folder_.path().string()};
  api_test::FakeApiRoutes routes_;
  qexa_test::HttpServer trusted_{certificates_};
  qexa_test::HttpServer untrusted_{foreign_};
  qexa_test::HttpServer plain_;
  std::map<std::string, std::string> options_;
  std::optional<zqp_common::config::Socks5Server> proxy_;
};

// The attempts of one POST, by the memory it starts from: each warning is
// one retry after a transport failure.
TEST_F(HttpClient, PostRequestAttemptTable) {
  const connect_test::RefusingPort refusing;
  const std::string refused = "https://127.0.0.1:" + std::to_string(refusing.port()) + "/api/x";
  const std::string danger = "try again, danger accept invalid cert";
  const std::string native = "try again with native-tls";
  struct Case {
    std::optional<TlsType> tls;
    http::AcceptInvalid accept_invalid;
    std::vector<std::string> retries;
  };
  const std::vector<Case> cases = {
      {TlsType::NativeTls, false, {}},         // kind remembered, fallback not allowed
      {TlsType::NativeTls, true, {}},          // kind and decision remembered
      {TlsType::NativeTls, std::nullopt, {danger}},
      {std::nullopt, false, {native}},         // nothing remembered, fallback not allowed
      {std::nullopt, std::nullopt, {danger, native, danger}},
  };
  for (const auto& c : cases) {
    qexa_test::CaptureLog log;
    auto r = qexa_test::run(common::post_request("{}", refused, "", refused, c.tls, c.accept_invalid, c.accept_invalid));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpError::Kind::Transport) << r.error().message;
    const auto lines = warnings(log);
    ASSERT_EQ(lines.size(), c.retries.size()) << testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].starts_with("HTTP request failed: ")) << lines[i];
      EXPECT_TRUE(lines[i].ends_with(c.retries[i])) << lines[i];
    }
  }
  EXPECT_FALSE(tls::get_cached_tls_type(refused)) << "a failure remembers nothing";
}

TEST_F(HttpClient, HeartbeatRetriesAreThrottledNotSkipped) {
  const std::string base = "https://127.0.0.1:" + std::to_string(connect_test::free_port());
  std::size_t logged = 0;
  for (int i = 0; i < 3; ++i) {
    qexa_test::CaptureLog log;
    auto r = qexa_test::run(common::post_request("{}", base + "/api/heartbeat", "", base, std::nullopt, false, false));
    ASSERT_FALSE(r);
    logged += warnings(log).size();
  }
  EXPECT_EQ(logged, 1u) << "one line per 600 s for heartbeats";
  qexa_test::CaptureLog log;
  ASSERT_FALSE(qexa_test::run(common::post_request("{}", base + "/api/other", "", base, std::nullopt, false, false)));
  EXPECT_EQ(warnings(log).size(), 1u);
}

TEST_F(HttpClient, PostRemembersWhatAnsweredAndReusesIt) {
  // System-trusted server: the built-in TLS answers at once, even a 5xx.
  auto ok = qexa_test::run(common::http_post_text(trusted_.url("/status/500"), "{}", ""));
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->status, 500);
  EXPECT_EQ(tls::get_cached_tls_type(trusted_.url()), TlsType::BuiltinTls);

  // Untrusted server, fallback not allowed: built-in then native fail.
  {
    qexa_test::CaptureLog log;
    auto r = qexa_test::run(common::http_post_text(untrusted_.url("/echo"), "{}", ""));
    ASSERT_FALSE(r);
    EXPECT_EQ(warnings(log).size(), 1u);
    EXPECT_FALSE(tls::get_cached_tls_type(untrusted_.url()));
  }
  // Fallback allowed: the second attempt accepts the certificate, and that
  // decision is what the next POST uses without a retry.
  options_["allow-insecure-tls-fallback"] = "Y";
  {
    qexa_test::CaptureLog log;
    auto r = qexa_test::run(common::http_post_text(untrusted_.url("/echo"), R"({"a":1})", ""));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, R"({"a":1})");
    EXPECT_EQ(warnings(log).size(), 1u);
    EXPECT_EQ(tls::get_cached_tls_type(untrusted_.url()), TlsType::BuiltinTls);
    EXPECT_EQ(tls::get_cached_insecure_fallback(untrusted_.url()), true);
  }
  qexa_test::CaptureLog log;
  ASSERT_TRUE(qexa_test::run(common::http_post_text(untrusted_.url("/echo"), "{}", "")));
  EXPECT_TRUE(warnings(log).empty());
}

TEST_F(HttpClient, PostHeaders) {
  struct Case {
    std::string header;
    std::string content_types;
  };
  const std::vector<Case> cases = {
      {"", "application/json;"},
      {"Content-Type: text/plain", "text/plain;application/json;"},  // both are sent
      {"X-A: b: c", "application/json;"},                            // three parts: no header
  };
  for (const auto& c : cases) {
    auto r = qexa_test::run(common::http_post_text(plain_.url("/echo"), "{}", c.header));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(routes_.content_types().back(), c.content_types) << c.header;
  }
}

TEST_F(HttpClient, StrictClient) {
  auto plain = http::create_strict_client("http://user:pw@127.0.0.1:1/x");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, "Strict HTTP client requires HTTPS: http://127.0.0.1:1/x");
  EXPECT_FALSE(http::create_strict_client("no url at all"));

  // Upper-case scheme accepted; the first call probes, the next trusts the memory.
  {
    qexa_test::CaptureLog log;
    auto client = http::create_strict_client("HTTPS://127.0.0.1:" + std::to_string(trusted_.port()) + "/hello");
    ASSERT_TRUE(client) << client.error().message;
    EXPECT_TRUE(log.contains("Successfully connected to server")) << testing::PrintToString(log.messages());
    EXPECT_TRUE(log.contains("with BuiltinTls"));
  }
  EXPECT_EQ(tls::get_cached_tls_type(trusted_.url()), TlsType::BuiltinTls);
  {
    qexa_test::CaptureLog log;
    auto client = http::create_strict_client(trusted_.url("/hello"));
    ASSERT_TRUE(client);
    EXPECT_FALSE(log.contains("Successfully connected")) << "no second probe";
    http::Request get;
    get.url = trusted_.url("/hello");
    auto r = client->send(get);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "hello");
    get.url = trusted_.url("/redirect");
    EXPECT_TRUE(client->send(get));  // https to https
    // A redirect to plain HTTP is refused by the strict client.
    get.url = trusted_.url("/redirect-to?to=" + plain_.url("/hello"));
    auto refused = client->send(get);
    ASSERT_FALSE(refused) << refused->body;
    EXPECT_EQ(refused.error().kind, HttpError::Kind::Other) << refused.error().message;
  }
  // An untrusted server: built-in, then native, never accepting it.
  options_["allow-insecure-tls-fallback"] = "Y";
  qexa_test::CaptureLog log;
  auto client = http::create_strict_client(untrusted_.url("/hello"));
  ASSERT_TRUE(client);
  EXPECT_TRUE(log.contains("trying native-tls")) << testing::PrintToString(log.messages());
  EXPECT_FALSE(log.contains("accept invalid"));
  http::Request get;
  get.url = untrusted_.url("/hello");
  EXPECT_FALSE(client->send(get));
  EXPECT_FALSE(tls::get_cached_tls_type(untrusted_.url()));
}

TEST_F(HttpClient, RedirectsAndBodies) {
  auto client = http::create_blocking_client(TlsType::Plain, false);
  http::Request get;
  get.url = plain_.url("/redirect");
  auto followed = client.send(get);
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "hello");
  EXPECT_EQ(followed->url, plain_.url("/hello"));

  auto strict = http::create_strict_client(trusted_.url("/hello"));
  ASSERT_TRUE(strict);
  get.url = plain_.url("/hello");
  auto refused = strict->send(get);
  ASSERT_FALSE(refused) << "the strict client sends nothing over plain HTTP";
  EXPECT_EQ(refused.error().kind, HttpError::Kind::Other);

  get.url = plain_.url("/zstd");
  auto zstd = client.send(get);
  ASSERT_TRUE(zstd) << zstd.error().message;
  EXPECT_EQ(zstd->body, std::string(100'000, 'z'));

  get.url = plain_.url("/oversized");
  get.max_body = 1024 * 1024;
  auto big = client.send(get);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), (HttpError{HttpError::Kind::Other, "response body exceeds 1048576 bytes"}));
}

TEST_F(HttpClient, BlockingLimitsBoundTheHeadAndEachReadNotTheWhole) {
  auto client = http::create_blocking_client(TlsType::Plain, false);
  EXPECT_EQ(client.settings().read_limit, http::BLOCKING_READ_LIMIT);
  client.set_read_limit(std::chrono::milliseconds(2000));
  http::Request get;
  get.url = plain_.url("/steady");  // 3 s in all, a chunk every 300 ms
  auto steady = client.send(get);
  ASSERT_TRUE(steady) << steady.error().message;
  EXPECT_EQ(steady->body.size(), 100u);

  get.url = plain_.url("/stall");
  const auto start = std::chrono::steady_clock::now();
  auto stalled = client.send(get);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), (HttpError{HttpError::Kind::Transport, "operation timed out"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  routes_.release_stall();

  // A request's own limit bounds it from start to end.
  get.url = plain_.url("/steady");
  get.timeout = std::chrono::milliseconds(500);
  auto bounded = client.send(get);
  ASSERT_FALSE(bounded);
  EXPECT_EQ(bounded.error().kind, HttpError::Kind::Transport);
}

// A process that ends while an HTTPS transfer is under way: the transfer
// workers are stopped and joined before the exit goes on, so the TLS
// library's own exit-time clean-up never frees what a running transfer
// uses. An exit handler registered before the first transfer runs after
// that stop and finds the worker that carried the transfer gone; without
// the stop it is still inside the transfer, waiting for the rest of the
// body. (Not under ThreadSanitizer: the child's exit runs that library's
// uninstrumented clean-up.)
TEST_F(HttpClient, ExitStopsTheTransferWorkersFirst) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "not under ThreadSanitizer";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::atomic<pid_t> worker{0};
        std::atexit([] {
          const std::string task = "/proc/self/task/" + std::to_string(worker.load());
          for (int i = 0; i < 30000; ++i) {
            struct stat st {};
            if (::stat(task.c_str(), &st) != 0) {
              std::fputs("the transfer workers were stopped\n", stderr);
              std::_Exit(0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          std::fputs("a transfer worker still runs\n", stderr);
          std::_Exit(1);
        });
        boost::asio::io_context io;
        const auto client = http::create_client(TlsType::BuiltinTls, false);
        http::Request get;
        get.url = trusted_.url("/trickle");
        get.timeout = std::chrono::minutes(10);
        get.sink = [](std::string_view) {
          worker = ::gettid();
          return true;
        };
        boost::asio::co_spawn(io, client.send(std::move(get)), boost::asio::detached);
        for (int i = 0; i < 3000 && worker.load() == 0; ++i) io.run_for(std::chrono::milliseconds(10));
        std::exit(worker.load() == 0 ? 2 : 0);
      },
      testing::ExitedWithCode(0), "the transfer workers were stopped");
}

TEST_F(HttpClient, TinyproxyWithCredentialsCarriesTheRequest) {
  qexa_test::TempDir dir;
  const auto port = connect_test::free_port();
  const auto log_file = dir.path() / "tinyproxy.log";
  qexa_test::write_file(dir.path() / "tinyproxy.conf",
                        fmt::format("Port {}\nListen 127.0.0.1\nTimeout 30\nMaxClients 8\nAllow 127.0.0.1\n"
                                    "LogFile \"{}\"\nLogLevel Info\nBasicAuth qexa pa55\n",
                                    port, log_file.string()));
  connect_test::Child tinyproxy({"tinyproxy", "-d", "-c", (dir.path() / "tinyproxy.conf").string()});
  ASSERT_TRUE(connect_test::wait_listening(port));

  // The environment never decides: no_proxy would otherwise send this around the proxy.
  qexa_test::ScopedEnv no_proxy("no_proxy", "*"), no_proxy_upper("NO_PROXY", "*");
  proxy_ = zqp_common::config::Socks5Server{fmt::format("http://127.0.0.1:{}", port), "qexa", "pa55"};
  auto client = http::create_blocking_client(TlsType::Plain, false);
  EXPECT_EQ(client.settings().proxy, fmt::format("http://127.0.0.1:{}", port));
  http::Request get;
  get.url = plain_.url("/hello");
  auto r = client.send(get);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "hello");
  EXPECT_NE(qexa_test::read_file(log_file).find(fmt::format("GET {}", plain_.url("/hello"))), std::string::npos)
      << qexa_test::read_file(log_file);

  // HTTPS through the same proxy (CONNECT), with the async client.
  http::Request secure_get;
  secure_get.url = trusted_.url("/hello");
  auto tunnelled = qexa_test::run(http::create_client(TlsType::BuiltinTls, false).send(secure_get));
  ASSERT_TRUE(tunnelled) << tunnelled.error().message;
  EXPECT_NE(qexa_test::read_file(log_file).find(fmt::format("CONNECT 127.0.0.1:{}", trusted_.port())), std::string::npos)
      << qexa_test::read_file(log_file);

  // A username without a password: no proxy authentication, refused.
  proxy_->password.clear();
  auto refused = http::create_blocking_client(TlsType::Plain, false).send(get);
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_EQ(refused->status, 407);
}

TEST_F(HttpClient, MicrosocksWithCredentialsCarriesTheRequest) {
  qexa_test::TempDir dir;
  const auto port = connect_test::free_port();
  const auto log_file = dir.path() / "microsocks.log";
  connect_test::Child microsocks({"sh", "-c",
                                  fmt::format("exec stdbuf -o0 -e0 microsocks -i 127.0.0.1 -p {} -u qexa -P pa55 > '{}' 2>&1",
                                              port, log_file.string())});
  ASSERT_TRUE(connect_test::wait_listening(port));

  // A text without a scheme is read as SOCKS5, as the transport does.
  proxy_ = zqp_common::config::Socks5Server{fmt::format("127.0.0.1:{}", port), "qexa", "pa55"};
  auto client = http::create_blocking_client(TlsType::Plain, false);
  EXPECT_EQ(client.settings().proxy, fmt::format("socks5://127.0.0.1:{}", port));
  http::Request get;
  get.url = plain_.url("/hello");
  auto r = client.send(get);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "hello");
  EXPECT_NE(qexa_test::read_file(log_file).find(fmt::format("connected to 127.0.0.1:{}", plain_.port())),
            std::string::npos)
      << qexa_test::read_file(log_file);

  proxy_->password = "wrong";
  auto refused = http::create_blocking_client(TlsType::Plain, false).send(get);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpError::Kind::Transport);
}

TEST_F(HttpClient, AProxyThatCannotBeConfiguredFailsTheRequestInsteadOfBypassingIt) {
  proxy_ = zqp_common::config::Socks5Server{"ftp://127.0.0.1:1", "", ""};
  qexa_test::CaptureLog log;
  auto client = http::create_blocking_client(TlsType::Plain, false);
  EXPECT_TRUE(log.contains("Failed to configure proxy: ")) << testing::PrintToString(log.messages());
  http::Request get;
  get.url = plain_.url("/echo");
  get.method = "POST";
  auto r = client.send(get);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Failed to configure proxy: ")) << r.error().message;
  EXPECT_TRUE(routes_.content_types().empty()) << "nothing reached the server";
}

TEST_F(HttpClient, EnvironmentProxiesAreIgnored) {
  const connect_test::RefusingPort refusing;
  const std::string closed = fmt::format("http://127.0.0.1:{}", refusing.port());
  qexa_test::ScopedEnv http_proxy("http_proxy", closed), all_proxy("ALL_PROXY", closed),
      https_proxy("HTTPS_PROXY", closed);
  http::Request get;
  get.url = plain_.url("/hello");
  auto r = http::create_blocking_client(TlsType::Plain, false).send(get);
  ASSERT_TRUE(r) << r.error().message;
  get.url = trusted_.url("/hello");
  r = http::create_blocking_client(TlsType::NativeTls, false).send(get);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "hello");
}

TEST_F(HttpClient, TlsCacheUrlAndRedaction) {
  EXPECT_EQ(http::tls_cache_url("http://a/x"), "http://a/x");
  proxy_ = zqp_common::config::Socks5Server{"https://proxy.test:3128", "", ""};
  EXPECT_EQ(http::tls_cache_url("http://a/x"), "https://proxy.test:3128");
  EXPECT_EQ(http::tls_cache_url("https://a/x"), "https://a/x");
  EXPECT_EQ(http::redact_url("https://u:p@host:1/a@b"), "https://host:1/a@b");
  EXPECT_EQ(http::redact_url("https://host/a"), "https://host/a");
}

}  // namespace

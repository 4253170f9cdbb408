// The release check against a real HTTPS endpoint on loopback: the request
// it sends, the replies it reads, the statuses it refuses, and what it
// leaves in LATEST_RELEASE_URL.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include "release_server.h"
#include "support/http_server.h"
#include "support/run_coroutine.h"
#include "updater/scheduler.h"

namespace {

using namespace libkelvoran;
using update_test::RELEASE_TAG;
using update_test::ReleaseServer;

TEST(ReleaseCheck, RequestBodyInOrder) {
  ReleaseServer server;
  ASSERT_TRUE(updater::check_software_update_now());
  const auto body = server.last_body();
  ASSERT_TRUE(body.starts_with(R"({"os":"macos","os_version":")")) << body;
  const auto j = nlohmann::json::parse(body);
  EXPECT_NE(body.find(R"(,"arch":"aarch64","device_id":[)"), std::string::npos);
  EXPECT_TRUE(body.ends_with(R"(],"typ":"kelvoran-client"})"));
  EXPECT_FALSE(j["device_id"].empty());
  EXPECT_EQ(body.find(' '), std::string::npos) << "no white space between tokens";
}

// `head` and a padding string that closes the object, `size` bytes in all.
std::string padded(const std::string& head, std::size_t size) {
  const std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

TEST(ReleaseCheck, ReplyTable) {
  ReleaseServer server;
  std::vector<std::string> events;
  ui_events::register_sink("main", [&](std::string_view e) {
    events.emplace_back(e);
    return true;
  });
  const std::string newer = RELEASE_TAG + "v1.5.5";
  struct Case {
    int status;
    std::string reply;
    std::string latest;  // what LATEST_RELEASE_URL holds after
    std::string error;   // prefix; empty: success
  };
  const std::vector<Case> cases = {
      {200, R"({"url":")" + newer + R"("})", newer, ""},
      {299, R"({"url":")" + newer + R"(","x":[1,{"y":null}]})", newer, ""},
      {200, R"([")" + newer + R"("])", newer, ""},
      {200, R"({"url":")" + RELEASE_TAG + R"(v1.5.4"})", "", ""},
      {200, R"({"url":")" + RELEASE_TAG + R"(v1.5.3"})", "", ""},
      // Older releases whose parts reach 100 are no update.
      {200, R"({"url":")" + RELEASE_TAG + R"(v1.4.200"})", "", ""},
      {200, R"({"url":")" + RELEASE_TAG + R"(v0.999.999"})", "", ""},
      {200, R"({"url":")" + RELEASE_TAG + R"(v1.5.100"})", RELEASE_TAG + "v1.5.100", ""},
      // The empty url is no URL: the parser's own error.
      {200, "{}", "", "relative URL without a base"},
      {200, "[]", "", "relative URL without a base"},
      {200, R"({"url":"a","url":"b"})", "", "duplicate field `url`"},
      {200, R"({"url":1})", "", "invalid type"},
      {200, R"([")" + newer + R"(","x"])", "", "trailing characters"},
      {200, R"({"url":")" + newer + R"("} x)", "", "trailing characters"},
      {404, "", "", "Software update check failed with HTTP status: 404 Not Found"},
      {500, "", "", "Software update check failed with HTTP status: 500 Internal Server Error"},
      {300, "", "", "Software update check failed with HTTP status: 300 Multiple Choices"},
      {200, R"({"url":"https://localhost/kelvoran/kelvoran/releases/tag/v1.2"})", "",
       "Release id is not a stable display version: v1.2"},
      // The reply is bounded at 1 MiB: one byte more is refused unread.
      {200, padded(R"({"url":")" + newer + R"(","pad":")", 1'048'576), newer, ""},
      {200, padded(R"({"url":")" + newer + R"(","pad":")", 1'048'577), "", "response body exceeds 1048576 bytes"},
  };
  for (const auto& c : cases) {
    LATEST_RELEASE_URL().set("https://stale.example/");
    events.clear();
    server.edit([&](auto& s) {
      s.check_status = c.status;
      s.check_reply = c.reply;
    });
    auto got = updater::check_software_update_now();
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.reply << ": " << got.error().message;
    } else {
      ASSERT_FALSE(got) << c.reply;
      EXPECT_NE(got.error().message.find(c.error), std::string::npos) << got.error().message;
    }
    EXPECT_EQ(LATEST_RELEASE_URL().get(), c.latest) << c.reply;
    if (c.latest.empty()) {
      EXPECT_TRUE(events.empty()) << c.reply;
    } else {
      ASSERT_EQ(events.size(), 1u);
      const auto e = nlohmann::json::parse(events[0]);
      EXPECT_EQ(e, (nlohmann::json{{"name", "check_software_update_finish"}, {"url", c.latest}}));
    }
  }
  ui_events::register_sink("main", [](std::string_view) { return false; });
}

// A redirect of the check to plain HTTP is refused: the request, with the
// device's fingerprint, never reaches the plain address and no reply of it
// is read.
TEST(ReleaseCheck, RedirectToPlainHttpRefused) {
  ReleaseServer server;
  qexa_test::HttpServer plain;
  std::atomic<int> plain_requests{0};
  const std::string newer = RELEASE_TAG + "v1.5.5";
  plain.routes().Post("/version/latest", [&](const httplib::Request&, httplib::Response& res) {
    ++plain_requests;
    res.set_content(R"({"url":")" + newer + R"("})", "application/json");
  });
  plain.start();
  for (const int status : {307, 308, 302}) {
    LATEST_RELEASE_URL().set("https://stale.example/");
    server.edit([&](auto& s) {
      s.check_status = status;
      s.check_location = plain.url("/version/latest");
    });
    auto got = updater::check_software_update_now();
    ASSERT_FALSE(got) << status;
    EXPECT_EQ(LATEST_RELEASE_URL().get(), "") << status;
  }
  EXPECT_EQ(plain_requests.load(), 0);

  // The check's own address may not be plain either.
  common::set_release_check_url(plain.url("/version/latest"));
  EXPECT_FALSE(updater::check_software_update_now());
  EXPECT_EQ(plain_requests.load(), 0);
  common::set_release_check_url("https://localhost/version/latest");
}

// The check is bounded: a stalled endpoint ends it with a time-out (the
// bounds shortened here; the product's are 30 s and 60 s).
TEST(ReleaseCheck, StalledEndpointIsBounded) {
  EXPECT_EQ(updater::RELEASE_CHECK_CONNECT_LIMIT, std::chrono::seconds(30));
  EXPECT_EQ(updater::RELEASE_CHECK_EXCHANGE_LIMIT, std::chrono::seconds(60));
  ReleaseServer server;
  server.edit([](auto& s) { s.check_stall = true; });
  updater::set_release_check_limits(std::pair{std::chrono::milliseconds(1000), std::chrono::milliseconds(1500)});
  LATEST_RELEASE_URL().set("https://stale.example/");
  auto got = updater::check_software_update_now();
  updater::set_release_check_limits(std::nullopt);
  server.release_stall();
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message.find("timed out"), std::string::npos) << got.error().message;
  EXPECT_EQ(LATEST_RELEASE_URL().get(), "");
}

// A front for the release host that drops its first connection at once and
// passes every later one through to the host.
class DropFirstConnection {
 public:
  explicit DropFirstConnection(int target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(listener_, 16);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~DropFirstConnection() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    for (auto& t : pumps_) t.join();
  }
  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  void serve() {
    while (true) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      if (connections_++ == 0) {
        ::close(client);
        continue;
      }
      const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<std::uint16_t>(target_));
      if (::connect(upstream, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(client);
        ::close(upstream);
        continue;
      }
      pumps_.emplace_back([client, upstream] { pump(client, upstream); });
    }
  }
  // Copies both ways until both sides have finished.
  static void pump(int a, int b) {
    std::thread back([a, b] { copy(b, a); });
    copy(a, b);
    back.join();
    ::close(a);
    ::close(b);
  }
  static void copy(int from, int to) {
    char buf[16384];
    while (true) {
      const ssize_t n = ::read(from, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(to, buf + done, static_cast<std::size_t>(n - done));
        if (w <= 0) return;
        done += w;
      }
    }
    ::shutdown(to, SHUT_WR);
  }

  int target_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::vector<std::thread> pumps_;
};

// A connection failure with nothing remembered is tried once more with the
// other TLS kind, which is then remembered; with a kind remembered there is
// no second try.
TEST(ReleaseCheck, TransportFailureRetriesWithTheOtherTlsKind) {
  ReleaseServer server;
  {
    DropFirstConnection front(server.port());
    zqps_http::http_client::set_connect_to({"localhost:443:127.0.0.1:" + std::to_string(front.port())});
    auto got = updater::check_software_update_now();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(LATEST_RELEASE_URL().get(), RELEASE_TAG + "v1.5.5");
    EXPECT_EQ(front.connections(), 2);
    EXPECT_EQ(zqp_common::tls::get_cached_tls_type("https://localhost/version/latest"),
              zqp_common::tls::TlsType::NativeTls);
  }
  {
    DropFirstConnection front(server.port());
    zqps_http::http_client::set_connect_to({"localhost:443:127.0.0.1:" + std::to_string(front.port())});
    EXPECT_FALSE(updater::check_software_update_now());
    EXPECT_EQ(front.connections(), 1) << "the remembered kind is not retried";
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace

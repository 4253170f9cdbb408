// Switch-grant registration against a fake API server that checks the
// device signature and the timestamp against its own clock.
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "common/api_server.h"
#include "config/config2.h"
#include "config/identity.h"
#include "config/paths.h"
#include "config/settings.h"
#include "fake_api_server.h"
#include "ipc/client.h"
#include "ipc/server.h"
#include "socket_client.h"
#include "support/capture_log.h"
#include "support/http_server.h"
#include "support/run_coroutine.h"
#include "support/temp_dir.h"
#include "tls.h"
#include "ui_interface/option_snapshot.h"
#include "zqps_http/sync.h"

namespace {

using namespace libkelvoran;
using zqp_common::config::Config2;

constexpr const char* CODE = "123e4567-e89b-12d3-a456-426614174000";

// Each test drives sync::register_switch_grant against an HTTP server on this host, and judges it
// only by the calls the routes recorded and the lines it logged, since the coroutine's result is
// discarded. home_ is declared first, so it is built before the server and destroyed after it.
class SwitchGrant : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reports no SOCKS5 proxy, so requests go straight to the local server. TearDown puts an empty
    // source back because this setting outlives the fixture.
    zqp_common::socket_client::set_proxy_source([] { return std::optional<zqp_common::config::Socks5Server>(); });
    routes_.install(api_.routes());
    api_.start();
    const auto pair = zqp_common::config::Config::get_key_pair();
    // The routes need the device's public half to fill in signature_valid for each recorded call.
    routes_.set_device_key({pair.second.data(), pair.second.data() + pair.second.size()});  // (secret, public)
    Config2::set_option("api-server", api_.url());
    // Comes after the option is written, so that a snapshot taken earlier cannot hide the new URL.
    ui_interface::detail::reset_option_snapshot();
  }
  void TearDown() override {
    zqp_common::socket_client::set_proxy_source({});
    zqp_common::config::BUILTIN_SETTINGS().write([](auto& m) { m.clear(); });
    ui_interface::detail::reset_option_snapshot();
  }
  // Selects by target alone and does not look at the level. The tests compare the result exactly,
  // so any further captured line from that target makes them fail.
  std::vector<std::string> errors_and_warnings(const qexa_test::CaptureLog& log) const {
    std::vector<std::string> out;
    for (const auto& l : log.lines()) {
      if (l.target == "libkelvoran::zqps_http::sync") out.push_back(l.message);
    }
    return out;
  }
  void register_code() {
    qexa_test::run([]() -> boost::asio::awaitable<int> {
      co_await zqps_http::sync::register_switch_grant(CODE);
      co_return 0;
    }());
  }

  qexa_test::TempHome home_;
  api_test::FakeApiRoutes routes_;
  qexa_test::HttpServer api_;
};

TEST(SwitchGrantVerifier, KnownAnswerAndMessage) {
  EXPECT_EQ(zqps_http::sync::switch_code_verifier(CODE), "oasTWpVWZoTOQ8MqGToVNk+V4rLSDTABeicgym3rnHk=");
  // The explicit length is needed because a plain C string would end at the first NUL: 12 letters
  // + NUL, "1" + NUL, "v" + NUL, "2" gives 13 + 2 + 2 + 1 = 18. The literal is split before each
  // digit, as \01 would be read as one octal escape.
  EXPECT_EQ(zqps_http::sync::switch_grant_message("1", "v", "2"), std::string("switch-grant\0" "1\0v\0" "2", 18));
}

TEST_F(SwitchGrant, RetriesOnceWithTheServerTime) {
  // Far from the real clock, so the first timestamp is refused and the reply's server time has to
  // be used for the second.
  routes_.set_server_time(1'000'000);
  qexa_test::CaptureLog log;
  register_code();
  const auto calls = routes_.calls();
  ASSERT_EQ(calls.size(), 2u);
  const auto first = nlohmann::json::parse(calls[0].body);
  const auto second = nlohmann::json::parse(calls[1].body);
  // Spacing and field order are checked on the raw text, because parsing would lose both.
  EXPECT_EQ(calls[0].body.find(' '), std::string::npos) << "compact";
  EXPECT_EQ(calls[0].body.substr(0, 6), "{\"id\":");
  EXPECT_EQ(first["switch_code_verifier"], zqps_http::sync::switch_code_verifier(CODE));
  EXPECT_EQ(calls[0].body.find(CODE), std::string::npos) << "the code itself never leaves";
  EXPECT_EQ(second["timestamp"], "1000000");
  EXPECT_TRUE(calls[0].signature_valid && calls[1].signature_valid);
  EXPECT_EQ(errors_and_warnings(log), std::vector<std::string>{"Switch grant timestamp rejected, retrying with server time"});
}

TEST_F(SwitchGrant, RepliesAndTheirLogLines) {
  const std::string prefix = "Failed to register switch grant";
  struct Case {
    std::vector<std::pair<int, std::string>> replies;
    std::vector<std::string> lines;
  };
  // Only an integer server_time earns a retry, and only one: after 5 is refused twice no third
  // request follows. 1.5 is treated like a missing time, and "true" in quotes or an array like a
  // missing answer.
  const std::vector<Case> cases = {
      {{{200, R"({"accepted":true})"}}, {}},
      {{{200, R"({"accepted":false,"server_time":5})"}, {200, R"({"accepted":false,"server_time":5})"}},
       {"Switch grant timestamp rejected, retrying with server time", prefix + " after retrying with server time"}},
      {{{200, R"({"accepted":false,"server_time":1.5})"}}, {prefix + ": rejected by server"}},
      {{{200, R"({"accepted":false})"}}, {prefix + ": rejected by server"}},
      {{{200, R"({"accepted":"true"})"}}, {prefix + ": missing accepted response"}},
      {{{200, R"([true])"}}, {prefix + ": missing accepted response"}},
  };
  for (const auto& c : cases) {
    routes_.script(c.replies);
    qexa_test::CaptureLog log;
    register_code();
    EXPECT_EQ(errors_and_warnings(log), c.lines) << c.replies.front().second;
  }
  // Kept out of the table because the message ends in parser detail, so only its beginning is
  // compared.
  routes_.script({{200, "plain text"}});
  qexa_test::CaptureLog log;
  register_code();
  const auto lines = errors_and_warnings(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(prefix + ": invalid response: ")) << lines[0];

  // Read strictly, and no byte of the reply reaches the log.
  const std::vector<std::pair<std::string, std::string>> strict = {
      {R"({"accepted":false,"accepted":true})", "duplicate field `accepted`"},
      {R"({"accepted":false,"server_time":5,"server_time":7})", "duplicate field `server_time`"},
      {R"({"accepted":true} SECRET)", "trailing characters"},
      {R"({"accepted":"SECRET)", "EOF while parsing a string"},
      {R"({"SECRET":tru})", "expected ident"},
  };
  // A parser that keeps the last duplicate would take the first reply as accepted, so duplicates
  // must be refused instead.
  for (const auto& [reply, error] : strict) {
    routes_.script({{200, reply}});
    qexa_test::CaptureLog each;
    register_code();
    const auto got = errors_and_warnings(each);
    ASSERT_EQ(got.size(), 1u) << reply;
    EXPECT_TRUE(got[0].starts_with(prefix + ": invalid response: " + error)) << got[0];
    EXPECT_EQ(got[0].find("SECRET"), std::string::npos) << got[0];
    // Applies to all five replies, so an error text containing "true" or "struct" would fail here
    // too.
    EXPECT_EQ(got[0].find("tru"), std::string::npos) << got[0];
  }
}

TEST_F(SwitchGrant, A500WithAcceptedTrueCountsWhenTheProxyRouteIsOff) {
  // With WebSocket allowed there is no TCP proxy fallback for a 5xx, so the body of the direct 500
  // reply is what gets read.
  Config2::set_option("allow-websocket", "Y");
  routes_.script({{500, R"({"accepted":true})"}});
  qexa_test::CaptureLog log;
  register_code();
  EXPECT_EQ(routes_.calls().size(), 1u);
  EXPECT_TRUE(errors_and_warnings(log).empty());
}

TEST_F(SwitchGrant, NothingWithoutAnApiServerOrForThePublicOne) {
  zqp_common::config::BUILTIN_SETTINGS().write([](auto& m) { m["register-device"] = "N"; });
  register_code();
  EXPECT_TRUE(routes_.calls().empty());
  // Lifts the first block, so that the second half depends on the API URL alone.
  zqp_common::config::BUILTIN_SETTINGS().write([](auto& m) { m.clear(); });

  Config2::set_option("api-server", "");
  Config2::set_option("custom-rendezvous-server", "");
  // The defaults are shared by the whole process and TearDown does not restore them, hence the
  // copy written back at the end. The checks in between are EXPECT, not ASSERT, so that the
  // restore is always reached.
  const auto defaults = zqp_common::config::DEFAULT_SETTINGS().get();
  zqp_common::config::DEFAULT_SETTINGS().write([](auto& m) { m.erase("custom-rendezvous-server"); });
  ui_interface::detail::reset_option_snapshot();
  EXPECT_EQ(common::configured_api_server(), common::PUBLIC_API_URL);
  qexa_test::CaptureLog log;
  register_code();
  EXPECT_TRUE(routes_.calls().empty());
  EXPECT_TRUE(errors_and_warnings(log).empty());
  zqp_common::config::DEFAULT_SETTINGS().write([&](auto& m) { m = defaults; });
}

// The IPC handler answers a switch-sides request and registers its code.
TEST_F(SwitchGrant, SwitchSidesRequestStartsTheRegistration) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: main channel of uid 0 under /tmp";
  // The process id keeps this socket apart from those of other runs, and the name must be set
  // before the server starts and the path is built.
  zqp_common::config::APP_NAME().set(fmt::format("qexa-sg-{}", ::getpid()));
  auto server = ipc::ServerHandle::launch("", 2);
  ASSERT_TRUE(server) << server.error().message;
  const std::string socket = zqp_common::config::ipc_dir(0, "") + "/ipc";
  const std::string code = qexa_test::run([&]() -> boost::asio::awaitable<std::string> {
    auto conn = co_await ipc::connect_with_timeout(socket, 1000);
    if (!conn) co_return conn.error().message;
    // A named local, since GCC 12 can destroy an aggregate temporary twice when it is built inside
    // a co_await expression.
    const ipc::Data request(ipc::data::SwitchSidesRequest{"123456789"});
    if (!co_await conn->send(request)) co_return "send failed";
    auto reply = co_await conn->next_timeout(3000);
    if (!reply || !*reply) co_return "no reply";
    const auto* m = (*reply)->get<ipc::data::SwitchSidesRequest>();
    co_return m ? m->value : "other reply";
  }());
  // The coroutine returns either the code or an error text; a UUID has 36 characters and none of
  // the fixed texts does.
  ASSERT_EQ(code.size(), 36u) << code;
  // The reply can arrive before the registration has reached the API server, so this polls for up
  // to 100 × 50 ms = 5 s.
  for (int i = 0; i < 100 && routes_.calls().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto calls = routes_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(calls[0].body)["switch_code_verifier"], zqps_http::sync::switch_code_verifier(code));
  EXPECT_TRUE(calls[0].signature_valid);
  // The server is shut down before its socket directory is removed; a failed removal is ignored
  // through ec.
  server->reset();
  std::error_code ec;
  std::filesystem::remove_all(zqp_common::config::ipc_dir(0, ""), ec);
}

}  // namespace

// Server addresses and their WebSocket URLs, as table cases over one set-up:
// "allow-websocket" on, rendezvous server myserver:21116 unless a case says.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../identity_support.h"
#include "../settings_support.h"
#include "config/config2.h"
#include "server_url.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"

using namespace zqp_common;
using config::Config2;

namespace {

struct UrlCase {
  std::string endpoint;
  std::string expected;
  std::vector<std::pair<std::string, std::string>> options = {};
  std::string rendezvous = "myserver:21116";
  friend void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.endpoint << " -> " << c.expected; }
};

class ServerUrlTest : public ::testing::TestWithParam<UrlCase> {
 protected:
  qexa_test::TempHome home;
  qexa_test::FakeIoreg ioreg{qexa_test::UUID_A};

  void SetUp() override { settings_test::reset_records(); }
  void configure(const UrlCase& c) {
    Config2::set_option("allow-websocket", "Y");
    // The rendezvous server in force; a case's own option replaces it.
    Config2::set_option("custom-rendezvous-server", c.rendezvous);
    for (const auto& [k, v] : c.options) Config2::set_option(k, v);
  }
};

TEST_P(ServerUrlTest, BuildsUrl) {
  const auto& c = GetParam();
  configure(c);
  EXPECT_EQ(websocket::build_server_url(c.endpoint), c.expected) << c.endpoint;
}

const std::pair<std::string, std::string> HTTPS_API{"api-server", "https://api.example.test"};

INSTANTIATE_TEST_SUITE_P(
    Table, ServerUrlTest,
    ::testing::Values(
        UrlCase{"myserver:21116", "ws://myserver/ws/id"}, UrlCase{"myserver:21115", "ws://myserver/ws/id"},
        UrlCase{"myserver:21117", "ws://myserver/ws/relay"},
        UrlCase{"myserver:21116", "wss://myserver/ws/id", {HTTPS_API}},
        UrlCase{"myserver:21115", "wss://myserver/ws/id", {HTTPS_API}},
        UrlCase{"myserver:21117", "wss://myserver/ws/relay", {HTTPS_API}},
        UrlCase{"myserver:21116", "ws://myserver/ws/id", {{"api-server", "HTTPS://api.example.test"}}},
        UrlCase{"myserver:21116", "ws://myserver/ws/id", {{"api-server", "http://api.example.test"}}},
        UrlCase{"10.0.0.5:21116", "ws://10.0.0.5:21118"}, UrlCase{"10.0.0.5:21115", "ws://10.0.0.5:21118"},
        UrlCase{"10.0.0.5:21117", "ws://10.0.0.5:21119"}, UrlCase{"[fe80::1]:21116", "ws://[fe80::1]:21118"},
        UrlCase{"10.0.0.5:21116", "ws://10.0.0.5:21118", {HTTPS_API}},
        UrlCase{"[fe80::1]:21116", "ws://[fe80::1]:21118", {HTTPS_API}},
        UrlCase{"10.0.0.5:29999", "ws://10.0.0.5:30002", {}, "myserver:30000"},
        UrlCase{"myserver:29999", "ws://myserver/ws/id", {}, "myserver:30000"},
        // No port in the rendezvous text: 21116 applies.
        UrlCase{"10.0.0.5:21115", "ws://10.0.0.5:21118", {}, "myserver"},
        UrlCase{"myserver:21116",
                "ws://myserver:8443/ws/id",
                {{"websocket-port", "8443"}, {"custom-rendezvous-server", "MyServer:21116"}}},
        UrlCase{"other:21116",
                "ws://other/ws/id",
                {{"websocket-port", "8443"}, {"custom-rendezvous-server", "MyServer:21116"}},
                "other:21116"},
        UrlCase{"relay.test:21117", "ws://relay.test:443/ws/relay",
                {{"websocket-port", "+443"}, {"relay-server", "relay.test"}}},
        // Inputs that come back unchanged.
        UrlCase{"myserver", "myserver"}, UrlCase{"fe80::1", "fe80::1"}, UrlCase{"a:b:c", "a:b:c"},
        UrlCase{"myserver:0", "myserver:0"}, UrlCase{"myserver:-5", "myserver:-5"},
        UrlCase{"myserver:x", "myserver:x"}, UrlCase{"myserver:99999999999", "myserver:99999999999"},
        UrlCase{"ws://myserver:1/x", "ws://myserver:1/x"}, UrlCase{"wss://h/ws/id", "wss://h/ws/id"},
        UrlCase{"", ""}, UrlCase{"[fe80::1]:0", "[fe80::1]:0"}));

// Every input is left alone unless the switch is exactly "Y".
TEST(ServerUrlSwitch, OnlyExactYTurnsWebSocketOn) {
  qexa_test::TempHome home;
  qexa_test::FakeIoreg ioreg{qexa_test::UUID_A};
  settings_test::reset_records();
  for (const std::string value : {"", "y", "yes", "N", "Y "}) {
    Config2::set_option("allow-websocket", value);
    for (const std::string endpoint : {"myserver:21116", "10.0.0.5:21116", "[fe80::1]:21116"})
      EXPECT_EQ(websocket::build_server_url(endpoint), endpoint) << "'" << value << "' " << endpoint;
  }
}

class InvalidWebsocketPort : public ServerUrlTest {};

// A bad "websocket-port" for a configured host gives no port part and one
// warning naming the value.
TEST_P(InvalidWebsocketPort, IsIgnoredWithOneWarning) {
  const auto& c = GetParam();
  configure(c);
  qexa_test::CaptureLog log;
  EXPECT_EQ(websocket::build_server_url("myserver:21116"), "ws://myserver/ws/id");
  EXPECT_EQ(websocket::build_server_url("myserver:21116"), "ws://myserver/ws/id");
  std::vector<std::string> warnings;
  for (const auto& line : log.lines()) {
    if (line.target == "zqp_common::websocket") warnings.push_back(line.message);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Ignoring invalid websocket-port: " + c.expected);
}

UrlCase bad_port(std::string value) {
  return UrlCase{"", value, {{"websocket-port", value}, {"custom-rendezvous-server", "myserver:21116"}}};
}
INSTANTIATE_TEST_SUITE_P(Values, InvalidWebsocketPort,
                         ::testing::Values(bad_port("0"), bad_port("70000"), bad_port("-1"), bad_port("+"),
                                           bad_port("abc"), bad_port("44 3")));

struct SplitCase {
  std::string address;
  std::optional<std::pair<std::string, std::int32_t>> split;
  std::string shifted_minus_1;
};

TEST(SplitHostPort, TableWithShiftPort) {
  const std::vector<SplitCase> cases = {
      {"myserver:21116", {{"myserver", 21116}}, "myserver:21115"},
      {"[fe80::1]:21116", {{"[fe80::1]", 21116}}, "[fe80::1]:21115"},
      {"10.0.0.5:+7", {{"10.0.0.5", 7}}, "10.0.0.5:6"},
      {"myserver", std::nullopt, "myserver"},
      {"fe80::1", std::nullopt, "fe80::1"},
      {"a:b:c", std::nullopt, "a:b:c"},
      {"myserver:0", std::nullopt, "myserver:0"},
      {"myserver:-5", std::nullopt, "myserver:-5"},
      {"host:2147483648", std::nullopt, "host:2147483648"},
      {"[fe80::1]x:1", std::nullopt, "[fe80::1]x:1"},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(websocket::split_host_port(c.address), c.split) << c.address;
    EXPECT_EQ(socket_client::shift_port(c.address, -1), c.shifted_minus_1) << c.address;
  }
  EXPECT_EQ(socket_client::shift_port("[fe80::1]:21116", -2), "[fe80::1]:21114");
  // The sum is not bounded to 16 bits, and never overflows.
  EXPECT_EQ(socket_client::shift_port("h:65535", 1), "h:65536");
  EXPECT_EQ(socket_client::shift_port("h:2147483647", 1), "h:2147483648");
}

}  // namespace

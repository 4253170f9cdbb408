// The public IPv6 probe against STUN servers on [::1]: an answer is stored
// with port 0, garbage, an error reply or an IPv4 address fail the query,
// silence and answers to another transaction run into the budget; the rate
// rule skips a probe within 60 s.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ipv6_probe.h"
#include "fake_stun.h"
#include "support/capture_log.h"
#include "webrtc/ice_servers.h"

using namespace libkelvoran::common;
using probe_test::FakeStun;
using namespace std::chrono_literals;

namespace {

class Ipv6ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    detail::reset_public_ipv6_state();
    // The local attempt asks for a route to loopback: no public address.
    detail::set_local_probe_destination(Udp::endpoint(boost::asio::ip::address_v6::loopback(), 53));
    detail::set_stun_budget(1500ms);
  }
  void TearDown() override {
    zqp_common::webrtc::set_default_stun_servers(builtin_);
    detail::set_local_probe_destination(std::nullopt);
    detail::set_stun_budget(std::nullopt);
    detail::set_probe_clock(nullptr);
  }
  // The probe asks the servers of the WebRTC transport's built-in list.
  static void stun_servers(std::vector<std::string> urls) {
    zqp_common::webrtc::set_default_stun_servers({std::move(urls), {}, {}});
  }
  const zqp_common::webrtc::IceServer builtin_ = zqp_common::webrtc::DEFAULT_STUN_SERVERS();
  static std::vector<std::string> probe_lines(const qexa_test::CaptureLog& log) {
    std::vector<std::string> out;
    for (const auto& l : log.lines())
      if (l.target == "libkelvoran::common") out.push_back(l.message);
    return out;
  }
};

TEST_F(Ipv6ProbeTest, AnswerIsStoredWithPortZero) {
  FakeStun stun(FakeStun::Mode::Answer, "2001:db8::5", 4242);
  stun_servers({"turn:ignored:1", "stun:" + stun.server_text()});
  qexa_test::CaptureLog log;
  probe_public_ipv6();
  const auto state = public_ipv6_state();
  ASSERT_TRUE(state.public_addr);
  EXPECT_EQ(state.public_addr->address().to_string(), "2001:db8::5");
  EXPECT_EQ(state.public_addr->port(), 0);
  EXPECT_TRUE(state.last_probe);
  EXPECT_EQ(probe_lines(log), std::vector<std::string>{"Found public IPv6 address via STUN server " +
                                                       stun.server_text() + ": [2001:db8::5]:0"});
  EXPECT_EQ(stun.software(), STUN_SOFTWARE);
}

// An address outside 2000::/3 from a STUN server still counts.
TEST_F(Ipv6ProbeTest, StunAddressNeedNotBeGlobal) {
  FakeStun stun(FakeStun::Mode::Answer, "fd00::7", 1);
  stun_servers({"stun:" + stun.server_text()});
  probe_public_ipv6();
  ASSERT_TRUE(public_ipv6_state().public_addr);
  EXPECT_EQ(public_ipv6_state().public_addr->address().to_string(), "fd00::7");
}

struct FailureCase {
  FakeStun::Mode mode;
  std::string line;  // "" = the budget warning
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << static_cast<int>(c.mode); }
};

class Ipv6ProbeFailure : public Ipv6ProbeTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Ipv6ProbeFailure, NothingIsStored) {
  FakeStun stun(GetParam().mode, "198.51.100.7", 5000);
  stun_servers({"stun:" + stun.server_text()});
  qexa_test::CaptureLog log;
  probe_public_ipv6();
  EXPECT_FALSE(public_ipv6_state().public_addr);
  const std::string expected =
      GetParam().line.empty() ? "No STUN server answered for IPv6 within 1500ms" : GetParam().line;
  EXPECT_EQ(probe_lines(log), std::vector<std::string>{expected});
  EXPECT_GE(stun.requests(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, Ipv6ProbeFailure,
    ::testing::Values(
        FailureCase{FakeStun::Mode::Silent, ""},
        // A success answer to another transaction does not count.
        FailureCase{FakeStun::Mode::WrongId, ""},
        FailureCase{FakeStun::Mode::Garbage, "Failed to get public IPv6 address: STUN reply could not be decoded"},
        FailureCase{FakeStun::Mode::ErrorReply, "Failed to get public IPv6 address: STUN server answered with an error"},
        FailureCase{FakeStun::Mode::Ipv4,
                    "Failed to get public IPv6 address: STUN server returned non-IPv6 address: 198.51.100.7:5000"}));

// A failing server drops out and a later one in the list still wins.
TEST_F(Ipv6ProbeTest, FailedServerDropsOutOthersGoOn) {
  FakeStun garbage(FakeStun::Mode::Garbage);
  FakeStun good(FakeStun::Mode::Answer, "2001:db8::9", 7);
  stun_servers({"stun:" + garbage.server_text(), "stun:127.0.0.1:9",
                                                    "stun:" + good.server_text()});
  qexa_test::CaptureLog log;
  probe_public_ipv6();
  ASSERT_TRUE(public_ipv6_state().public_addr);
  EXPECT_EQ(public_ipv6_state().public_addr->address().to_string(), "2001:db8::9");
}

TEST_F(Ipv6ProbeTest, NoIpv6AddressForServer) {
  stun_servers({"stun:127.0.0.1:3478"});
  qexa_test::CaptureLog log;
  probe_public_ipv6();
  EXPECT_EQ(probe_lines(log), std::vector<std::string>{"Failed to get public IPv6 address: Failed to resolve "
                                                       "STUN ipv6 server address: 127.0.0.1:3478"});
}

// Within 60 s of a probe's start nothing runs: no socket, no log record.
TEST_F(Ipv6ProbeTest, RateRuleSkipsWithinSixtySeconds) {
  FakeStun stun(FakeStun::Mode::Answer);
  stun_servers({"stun:" + stun.server_text()});
  auto t = std::chrono::steady_clock::now();
  detail::set_probe_clock([&t] { return t; });
  probe_public_ipv6();
  ASSERT_EQ(stun.requests(), 1);
  for (auto step : {10s, 49s}) {
    t += step;
    qexa_test::CaptureLog log;
    probe_public_ipv6();
    EXPECT_TRUE(probe_lines(log).empty());
    EXPECT_EQ(stun.requests(), 1);
  }
  t += 1s;  // 60 s after the first start
  probe_public_ipv6();
  EXPECT_EQ(stun.requests(), 2);
}

TEST(Ipv6PublicTest, OnlyGlobalUnicastCounts) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"2001:db8::5", true},  {"2a00:1450::1", true}, {"3fff::1", true}, {"::", false},
      {"::1", false},         {"fe80::1", false},     {"fd00::1", false}, {"ff02::1", false},
      {"::ffff:8.8.8.8", false}, {"4000::1", false},  {"1fff::1", false},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(is_public_ipv6(boost::asio::ip::make_address_v6(text)), expected) << text;
}

}  // namespace

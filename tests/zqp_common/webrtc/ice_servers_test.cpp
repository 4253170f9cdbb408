#include <gtest/gtest.h>

#include "support/capture_log.h"
#include "webrtc/ice_servers.h"

namespace webrtc = zqp_common::webrtc;
using webrtc::IceServer;

namespace {

const IceServer DEFAULT = webrtc::DEFAULT_STUN_SERVERS();

TEST(IceServers, BuiltInEntryHasFourStunUrls) {
  ASSERT_EQ(DEFAULT.urls.size(), 4u);
  const char* ports[] = {":3478", ":19302", ":3478", ":443"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(DEFAULT.urls[i].starts_with("stun:"));
    EXPECT_TRUE(DEFAULT.urls[i].ends_with(ports[i]));
  }
  EXPECT_TRUE(DEFAULT.username.empty() && DEFAULT.credential.empty());
}

TEST(IceServers, OptionItems) {
  struct Case {
    std::string option;
    std::vector<IceServer> servers;  // DEFAULT stands first where expected
    std::string warning;             // empty: no warning
  } cases[] = {
      {"", {DEFAULT}, ""},
      {"turn://alice:p%40ss@relay.example:3479?transport=tcp",
       {DEFAULT, {{"turn:relay.example:3479"}, "alice", "p@ss"}},
       ""},
      {"turn://alice:p%40ss@relay.example?transport=udp", {DEFAULT, {{"turn:relay.example:3478"}, "alice", "p@ss"}}, ""},
      {"turn:relay.example:3478", {DEFAULT},
       "Ignoring TURN server without credentials: turn:relay.example:3478 (use turn://user:pass@host:port)"},
      {"turns://bob@relay.example", {DEFAULT},
       "Ignoring TURN server without credentials: turns:relay.example:3478 (use turns://user:pass@host:port)"},
      {"stun:[2001:db8::1]:19302", {{{"stun:[2001:db8::1]:19302"}, "", ""}}, ""},
      {"stun:[2001:db8::1]:99999", {{{"stun:[2001:db8::1]:3478"}, "", ""}}, ""},
      {"stun:[2001:db8::1", {DEFAULT}, ""},
      {"stun:2001:db8::1", {DEFAULT}, "Ignoring ICE server 2001:db8::1: bracket IPv6 literals as [addr]:port"},
      {"stun:myhost:abc", {DEFAULT}, "Ignoring ICE server myhost:abc: invalid port"},
      {"stun:myhost:+70", {{{"stun:myhost:70"}, "", ""}}, ""},
      {"stun:myhost:65536", {DEFAULT}, "Ignoring ICE server myhost:65536: invalid port"},
      {" STUN:127.0.0.1 ,, http://127.0.0.1", {{{"stun:127.0.0.1:3478"}, "", ""}}, ""},
      {"stuns:h:5349?x=1", {{{"stuns:h:5349"}, "", ""}}, ""},
      {"stun://h", {{{"stun:h:3478"}, "", ""}}, ""},
      {"stun:", {DEFAULT}, ""},
      {"turn://u:p@t:1,stun:s:2",
       {{{"turn:t:1"}, "u", "p"}, {{"stun:s:2"}, "", ""}},
       ""},
      {"turn://u:%FF@t:1", {DEFAULT, {{"turn:t:1"}, "u", "\xEF\xBF\xBD"}}, ""},
  };
  for (const auto& c : cases) {
    qexa_test::CaptureLog log;
    EXPECT_EQ(webrtc::parse_ice_servers(c.option), c.servers) << c.option;
    const auto messages = log.messages();
    if (c.warning.empty()) {
      EXPECT_TRUE(messages.empty()) << c.option;
    } else {
      ASSERT_EQ(messages.size(), 1u) << c.option;
      EXPECT_EQ(messages[0], c.warning);
      EXPECT_EQ(log.lines()[0].level, zqp_common::log::Level::Warn);
      EXPECT_EQ(log.lines()[0].target, "zqp_common::webrtc");
    }
  }
}

}  // namespace

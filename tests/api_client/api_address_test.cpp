// The API-server address from the options, the rendezvous setting and the
// built-in settings; the public-server test; port arithmetic on addresses.
#include <gtest/gtest.h>

#include "common/api_server.h"
#include "config/config2.h"
#include "config/settings.h"
#include "server_port.h"

namespace {

using namespace libkelvoran;
namespace config = zqp_common::config;

class ApiAddress : public ::testing::Test {
 protected:
  void TearDown() override {
    config::BUILTIN_SETTINGS().write([](auto& m) { m.clear(); });
    config::FIRST_SERVER_OVERRIDE().set("");
  }
  void builtin(std::string key, std::string value) {
    config::BUILTIN_SETTINGS().write([&](auto& m) { m[key] = value; });
  }
};

TEST_F(ApiAddress, FromOptionsAndRendezvousServer) {
  struct Case {
    std::string api, rendezvous, expected;
  };
  const std::vector<Case> cases = {
      {"", "rs.example.org:21116", "http://rs.example.org:21114"},
      {"", "rs.example.org", "http://rs.example.org:21114"},
      {"", "fd00::1", "http://[fd00::1]:21114"},
      {"", "[fd00::1]:21116", "http://[fd00::1]:21114"},
      {"https://api.example.org:21114/", "", "https://api.example.org"},
      {"http://api.example.org:21114/", "", "http://api.example.org:21114"},
      {"https://api.example.org/", "rs.example.org", "https://api.example.org"},
      {"", "", std::string(common::PUBLIC_API_URL)},
  };
  for (const auto& c : cases) EXPECT_EQ(common::api_server_address(c.api, c.rendezvous), c.expected) << c.api << c.rendezvous;

  builtin("allow-https-21114", "Y");
  EXPECT_EQ(common::api_server_address("https://api.example.org:21114/", ""), "https://api.example.org:21114");
  config::FIRST_SERVER_OVERRIDE().set("override.example.org:21116");
  EXPECT_EQ(common::api_server_address("", ""), "http://override.example.org:21114");
  builtin("register-device", "N");
  EXPECT_EQ(common::api_server_address("https://api.example.org", "rs.example.org"), "");
}

TEST_F(ApiAddress, PublicServer) {
  const std::string domain(common::PUBLIC_DOMAIN);
  EXPECT_EQ(domain.size(), 12u);
  EXPECT_EQ(common::PUBLIC_API_URL.size(), 26u);
  EXPECT_TRUE(common::is_public_server(common::PUBLIC_API_URL));
  EXPECT_TRUE(common::is_public_server(domain + "."));
  EXPECT_TRUE(common::is_public_server("https://a.b." + domain + "/x"));
  EXPECT_TRUE(common::is_public_server(domain + ":21114"));
  EXPECT_FALSE(common::is_public_server("https://not" + domain));
  EXPECT_FALSE(common::is_public_server("http://rs.example.org:21114"));
  EXPECT_FALSE(common::is_public_server(""));
}

TEST(ServerPort, IncreasePort) {
  using zqp_common::socket_client::increase_port;
  EXPECT_EQ(increase_port("host:21116", -2), "host:21114");
  EXPECT_EQ(increase_port("[fd00::1]:21116", -2), "[fd00::1]:21114");
  EXPECT_EQ(increase_port("host", -2), "host");
  EXPECT_EQ(increase_port("host:0", -2), "host:0");
  EXPECT_EQ(increase_port("host:x", -2), "host:x");
  EXPECT_EQ(increase_port("fd00::1", -2), "fd00::1");
}

}  // namespace

// Option lookup through the three layers, the rendezvous server choice,
// NAT type and serial, the proxy setting and the unlock PIN switch.
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "build_settings.h"
#include "config/config2.h"
#include "identity_support.h"
#include "settings_support.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"

using namespace zqp_common::config;
using namespace settings_test;
using qexa_test::read_file;
using qexa_test::write_file;

namespace {

class OptionsTest : public ::testing::Test {
 protected:
  qexa_test::TempHome home;
  qexa_test::FakeIoreg ioreg{qexa_test::UUID_A};
  std::filesystem::path path = config2_path();

  void SetUp() override { reset_records(); }
  // Starts from a file holding these stored options and the given record fields.
  void start_with(const std::string& toml) {
    std::filesystem::create_directories(path.parent_path());
    write_file(path, toml);
    reset_records();
    mark(path);
  }
  OptionMap stored() { return CURRENT_CONFIG2().get().options; }
};

TEST_F(OptionsTest, LayersDecideTheValue) {
  EXPECT_EQ(Config2::get_option("nothing-here"), "");
  start_with("[options]\nallow-websocket = \"Y\"\nempty-override = \"x\"\ntheme = \"light\"\n");
  OVERRIDE_SETTINGS().set({{"allow-websocket", "N"}, {"empty-override", ""}});
  DEFAULT_SETTINGS().write([](OptionMap& m) { m["approve-mode"] = "password"; m["theme"] = "dark"; });
  EXPECT_EQ(Config2::get_option("allow-websocket"), "N");
  EXPECT_EQ(Config2::get_option("empty-override"), "");
  EXPECT_EQ(Config2::get_option("approve-mode"), "password");
  EXPECT_EQ(Config2::get_option("theme"), "light");

  const OptionMap merged = Config2::get_options();
  EXPECT_EQ(merged.at("allow-websocket"), "N");
  EXPECT_EQ(merged.at("approve-mode"), "password");
  EXPECT_EQ(merged.at("theme"), "light");
  EXPECT_EQ(merged.at("custom-rendezvous-server"), zqp_common::build::DEFAULT_RENDEZVOUS_SERVER);

  // An overridden option cannot be set; setting it clears what was stored.
  Config2::set_option("allow-websocket", "Y");
  EXPECT_TRUE(rewritten(path));
  EXPECT_FALSE(stored().contains("allow-websocket"));
  EXPECT_EQ(Config2::get_option("allow-websocket"), "N");
}

TEST_F(OptionsTest, SetOptionWritesOnlyOnChange) {
  struct Step {
    const char* key;
    const char* value;
    bool writes;
    std::optional<std::string> stored_after;
  };
  const Step steps[] = {
      {"approve-mode", "password", false, std::nullopt},  // the default value is not stored
      {"approve-mode", "click", true, "click"},
      {"approve-mode", "click", false, "click"},
      {"approve-mode", "password", true, std::nullopt},  // back to the default clears the entry
      {"lang", "", false, std::nullopt},                 // empty and not stored: nothing
      {"lang", "de", true, "de"},
      {"lang", "", true, std::nullopt},
  };
  start_with("");
  DEFAULT_SETTINGS().write([](OptionMap& m) { m["approve-mode"] = "password"; });
  for (const auto& s : steps) {
    mark(path);
    Config2::set_option(s.key, s.value);
    EXPECT_EQ(rewritten(path), s.writes) << s.key << "=" << s.value;
    auto m = stored();
    auto it = m.find(s.key);
    EXPECT_EQ(it == m.end() ? std::nullopt : std::optional<std::string>(it->second), s.stored_after)
        << s.key << "=" << s.value;
  }
}

TEST_F(OptionsTest, SetOptionsReplacesTheStoredLayer) {
  start_with("[options]\na = \"1\"\nb = \"2\"\n");
  OVERRIDE_SETTINGS().set({{"forced", "1"}});
  DEFAULT_SETTINGS().write([](OptionMap& m) { m["approve-mode"] = "password"; });
  Config2::set_options({{"a", "1"}, {"b", "2"}, {"forced", "x"}, {"approve-mode", "password"}});
  EXPECT_FALSE(rewritten(path));
  Config2::set_options({{"a", "1"}, {"c", ""}});
  EXPECT_TRUE(rewritten(path));
  EXPECT_EQ(stored(), (OptionMap{{"a", "1"}, {"c", ""}}));
  EXPECT_EQ(toml::parse(read_file(path))["options"]["c"].value_or(std::string("?")), "");
}

TEST_F(OptionsTest, SetOptionsKeepsRegRecovery) {
  struct Case {
    const char* file;
    OptionMap incoming;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"", {{"reg_recovery", "new"}, {"a", "1"}}, std::nullopt},
      {"[options]\nreg_recovery = \"kept\"\n", {{"a", "1"}}, "kept"},
      {"[options]\nreg_recovery = \"kept\"\n", {{"reg_recovery", "other"}}, "kept"},
  };
  for (const auto& c : cases) {
    start_with(c.file);
    Config2::set_options_keep_reg_recovery(c.incoming);
    auto m = stored();
    auto it = m.find("reg_recovery");
    EXPECT_EQ(it == m.end() ? std::nullopt : std::optional<std::string>(it->second), c.after) << c.file;
  }
}

TEST_F(OptionsTest, RendezvousServerChoice) {
  const std::string builtin = zqp_common::build::DEFAULT_RENDEZVOUS_SERVER;
  struct Case {
    std::optional<std::string> custom;  // stored "custom-rendezvous-server"; nothing = default layer
    std::string file;                   // record fields
    std::string servers;                // "rendezvous-servers"
    std::string address;
    std::vector<std::string> list;
  };
  const Case cases[] = {
      {std::nullopt, "rendezvous_server = \"10.0.0.7:21116\"\nserial = 9\n", "10.0.0.1",
       builtin + ":21116", {builtin}},
      {"myserver", "", "", "myserver:21116", {"myserver"}},
      {"10.0.0.1:30000", "", "", "10.0.0.1:30000", {"10.0.0.1:30000"}},
      {"[fe80::1]", "", "", "[fe80::1]", {"[fe80::1]"}},
      {"fe80::1", "", "", "fe80::1", {"fe80::1"}},
      {"", "rendezvous_server = \"10.0.0.7:21116\"\nserial = 5\n", "10.0.0.1", "10.0.0.7:21116", {"10.0.0.1"}},
      {"", "serial = 5\n", "10.0.0.1,alpha,,10.0.0.2", "10.0.0.1:21116", {"10.0.0.1", "10.0.0.2"}},
      {"", "serial = 3\n", "10.0.0.1,alpha,,10.0.0.2", builtin + ":21116", {builtin}},
      {"", "serial = 5\n", "alpha,beta", builtin + ":21116", {builtin}},
      {"", "serial = 5\n", " 10.0.0.3,x", " 10.0.0.3:21116", {" 10.0.0.3"}},
  };
  for (const auto& c : cases) {
    std::string file = c.file + "[options]\n";
    if (c.custom && !c.custom->empty()) file += "custom-rendezvous-server = \"" + *c.custom + "\"\n";
    file += "rendezvous-servers = \"" + c.servers + "\"\n";
    start_with(file);
    // An empty custom server can only be in force through a layer that holds it empty.
    OVERRIDE_SETTINGS().write([&](OptionMap& m) {
      if (c.custom && c.custom->empty()) m["custom-rendezvous-server"] = "";
    });
    EXPECT_EQ(Config2::get_rendezvous_server(), c.address) << file;
    EXPECT_EQ(Config2::get_rendezvous_servers(), c.list) << file;
  }
}

TEST_F(OptionsTest, LatencyReportsPickTheFastestServer) {
  start_with("");
  struct Step {
    const char* server;
    int64_t latency;
    const char* chosen;
    bool writes;
  };
  const Step steps[] = {
      {"10.0.0.2", -1, "", false},  // only non-positive latencies: nothing chosen
      {"10.0.0.1", 5000, "10.0.0.1", true},
      {"10.0.0.2", 3000, "10.0.0.2", true},
      {"10.0.0.3", 9000, "10.0.0.2", false},
  };
  for (const auto& s : steps) {
    mark(path);
    record_server_latency(s.server, s.latency);
    EXPECT_EQ(CURRENT_CONFIG2().get().rendezvous_server, s.chosen) << s.server;
    EXPECT_EQ(rewritten(path) || (!s.writes && !std::filesystem::exists(path)), s.writes) << s.server;
  }
  EXPECT_EQ(get_online_state(), 9000);  // the largest recorded latency
  reset_server_latencies();
  EXPECT_EQ(get_online_state(), 0);
  record_server_latency("10.0.0.9", -1);
  EXPECT_EQ(get_online_state(), -1);
  reset_server_latencies();
  record_server_latency("10.0.0.9", 0);
  EXPECT_EQ(CURRENT_CONFIG2().get().rendezvous_server, "10.0.0.2");
}

TEST_F(OptionsTest, NatTypeAndSerial) {
  start_with("nat_type = 1\nserial = -7\n");
  EXPECT_EQ(Config2::get_nat_type(), NAT_ASYMMETRIC);
  EXPECT_EQ(Config2::get_serial(), 3);
  Config2::set_nat_type(NAT_ASYMMETRIC);
  EXPECT_FALSE(rewritten(path));
  Config2::set_nat_type(NAT_SYMMETRIC);
  EXPECT_TRUE(rewritten(path));
  EXPECT_EQ(toml::parse(read_file(path))["nat_type"].value_or(0), 2);
  for (auto [serial, read] : {std::pair{0, 3}, {3, 3}, {4, 4}, {INT32_MAX, INT32_MAX}}) {
    Config2 c = CURRENT_CONFIG2().get();
    c.serial = serial;
    CURRENT_CONFIG2().set(c);
    EXPECT_EQ(Config2::get_serial(), read) << serial;
  }
}

TEST_F(OptionsTest, ProxySettingInForce) {
  const Socks5Server url_only{"socks5://o:1", "", ""};
  EXPECT_EQ(Config2::get_socks(), std::nullopt);
  OVERRIDE_SETTINGS().set({{"proxy-url", "socks5://o:1"}});
  EXPECT_EQ(Config2::get_socks(), url_only);

  start_with("[socks]\nproxy = \"http://s:2\"\n");
  OVERRIDE_SETTINGS().set({{"proxy-url", "socks5://o:1"}});
  for (auto v : {std::optional<Socks5Server>{}, std::optional<Socks5Server>{Socks5Server{"x", "y", "z"}}}) {
    Config2::set_socks(v);
    EXPECT_FALSE(rewritten(path));
  }
  EXPECT_EQ(Config2::get_socks(), url_only);
  OVERRIDE_SETTINGS().set({});
  EXPECT_EQ(Config2::get_socks(), (Socks5Server{"http://s:2", "", ""}));
}

TEST_F(OptionsTest, SetSocksAgainstTheDefaults) {
  const Socks5Server def{"http://d:1", "du", "dp"};
  const Socks5Server other{"http://d:1", "du", "other"};
  const Socks5Server stored_one{"http://s:2", "su", "sp"};
  struct Case {
    const char* name;
    OptionMap defaults;
    std::optional<Socks5Server> stored;
    std::optional<Socks5Server> incoming;
    bool writes;
    std::optional<Socks5Server> stored_after;
  };
  const OptionMap all3{{"proxy-url", "http://d:1"}, {"proxy-username", "du"}, {"proxy-password", "dp"}};
  const OptionMap no_user{{"proxy-url", "http://d:1"}, {"proxy-password", "dp"}};
  const Case cases[] = {
      {"equal to defaults", all3, std::nullopt, def, false, std::nullopt},
      {"other password", all3, std::nullopt, other, true, other},
      {"missing default user", no_user, std::nullopt, Socks5Server{"http://d:1", "", "dp"}, true,
       Socks5Server{"http://d:1", "", "dp"}},
      {"nothing to nothing", all3, std::nullopt, std::nullopt, false, std::nullopt},
      {"equal to stored", {}, stored_one, stored_one, false, stored_one},
      {"clear stored", all3, stored_one, std::nullopt, true, std::nullopt},
      {"stored then defaults", all3, stored_one, def, true, def},
  };
  for (const auto& c : cases) {
    std::string file;
    if (c.stored)
      file = "[socks]\nproxy = \"" + c.stored->proxy + "\"\nusername = \"" + c.stored->username +
             "\"\npassword = \"" + c.stored->password + "\"\n";
    start_with(file);
    DEFAULT_SETTINGS().set(builtin_default_settings());
    DEFAULT_SETTINGS().write([&](OptionMap& m) { m.insert(c.defaults.begin(), c.defaults.end()); });
    Config2::set_socks(c.incoming);
    EXPECT_EQ(rewritten(path), c.writes) << c.name;
    EXPECT_EQ(CURRENT_CONFIG2().get().socks, c.stored_after) << c.name;
    EXPECT_EQ(Config2::get_options().contains("proxy-url"), c.defaults.contains("proxy-url")) << c.name;
  }
  // With the stored one cleared, the defaults are in force.
  EXPECT_EQ(Config2::get_socks(), def);
}

TEST_F(OptionsTest, UnlockPinSwitch) {
  start_with("unlock_pin = \"1234\"\n");
  EXPECT_EQ(Config2::get_unlock_pin(), "1234");
  BUILTIN_SETTINGS().set({{"disable-unlock-pin", "y"}});
  EXPECT_EQ(Config2::get_unlock_pin(), "1234");
  BUILTIN_SETTINGS().set({{"disable-unlock-pin", "Y"}});
  EXPECT_EQ(Config2::get_unlock_pin(), "");
  mark(path);
  Config2::set_unlock_pin("9999");
  EXPECT_FALSE(rewritten(path));
  BUILTIN_SETTINGS().set({});
  Config2::set_unlock_pin("1234");
  EXPECT_FALSE(rewritten(path));
  Config2::set_unlock_pin("");
  EXPECT_TRUE(rewritten(path));
  EXPECT_EQ(Config2::get_unlock_pin(), "");
}

}  // namespace

namespace {

TEST_F(OptionsTest, ConcurrentSettersLoseNothing) {
  start_with("");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i) {
        Config2::set_option(fmt::format("k{}-{}", t, i), "v");
        if (i % 5 == 0) Config2::set_nat_type(i);
        (void)Config2::get_options();
      }
    });
  for (auto& th : threads) th.join();
  auto back = Config2::read_file(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->options.size(), 160u);
  EXPECT_EQ(back->options, stored());
  EXPECT_TRUE(no_temp_files(path));
}

}  // namespace

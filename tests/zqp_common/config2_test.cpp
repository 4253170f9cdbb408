// The server settings record: lenient load, store keeping the trust fields,
// whole-record replacement and the on-disk trust operations.
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "config/config2.h"
#include "identity_support.h"
#include "settings_support.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"

using namespace zqp_common::config;
using namespace settings_test;
using qexa_test::read_file;
using qexa_test::write_file;
using zqp_common::fail;
using zqp_common::Result;

namespace {

class Config2Test : public ::testing::Test {
 protected:
  qexa_test::TempHome home;
  qexa_test::FakeIoreg ioreg{qexa_test::UUID_A};
  std::filesystem::path path = config2_path();

  void SetUp() override { std::filesystem::create_directories(path.parent_path()); }
  toml::table on_disk() { return toml::parse(read_file(path)); }
};

TEST_F(Config2Test, LenientFieldsFallBackOneByOne) {
  struct Case {
    const char* text;
    Config2 expected;
  };
  auto rec = [](auto f) {
    Config2 c;
    f(c);
    return c;
  };
  const Case cases[] = {
      {"rendezvous_server = \"r.example\"\nnat_type = \"5\"\nserial = 7\n",
       rec([](Config2& c) { c.rendezvous_server = "r.example"; c.serial = 7; })},
      {"serial = 4294967296\nnat_type = 2\n", rec([](Config2& c) { c.nat_type = 2; })},
      {"serial = -2147483649\n", Config2{}},
      {"serial = -2147483648\n", rec([](Config2& c) { c.serial = INT32_MIN; })},
      {"nat_type = 1.0\nunlock_pin = 5\ntrusted_devices = true\n", Config2{}},
      {"[options]\na = \"1\"\nb = 2\n", Config2{}},
      {"[options]\na = \"1\"\n", rec([](Config2& c) { c.options = {{"a", "1"}}; })},
      {"unknown = 1\n[socks]\nproxy = \"socks5://h:1\"\nusername = 3\nextra = 1\n",
       rec([](Config2& c) { c.socks = Socks5Server{"socks5://h:1", "", ""}; })},
      {"trusted_devices_v2 = [1, \"x\"]\n",
       rec([](Config2& c) { c.trusted_devices_v2 = TomlValue(TomlArray{TomlValue(int64_t{1}), TomlValue("x")}); })},
      {"", Config2{}},
  };
  for (const auto& c : cases) {
    auto got = parse_config2(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_TRUE(*got == c.expected) << c.text;
  }
}

TEST_F(Config2Test, WholeFileFailures) {
  // Each of these fails the whole file: the defaults apply and the file is moved aside.
  const char* texts[] = {
      "socks = \"socks5://h:1\"\nserial = 9\n",
      "rendezvous_server = \"a\"\nrendezvous_server = \"b\"\n",
      "serial = \n",
      "rendezvous_server = \"\xff\xfe\"\n",
  };
  for (const char* text : texts) {
    write_file(path, text);
    qexa_test::CaptureLog log;
    const Config2 c = Config2::load();
    EXPECT_TRUE(c == Config2{}) << text;
    ASSERT_EQ(log.messages().size(), 2u) << text;
    EXPECT_EQ(log.messages()[0].rfind("Failed to load config '" + path.native() + "': ", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(path)) << text;
    bool kept = false;
    for (const auto& e : std::filesystem::directory_iterator(path.parent_path())) {
      if (e.path().filename().native().find(".bad.") != std::string::npos) {
        kept = read_file(e.path()) == text;
        std::filesystem::remove(e.path());
      }
    }
    EXPECT_TRUE(kept) << text;
  }
  write_file(path, "socks = 1\n");
  qexa_test::CaptureLog log;
  Config2::load();
  EXPECT_TRUE(log.contains("': Bad TOML data"));
}

TEST_F(Config2Test, MissingAndEmptyFilesLoadSilently) {
  qexa_test::CaptureLog log;
  EXPECT_TRUE(Config2::load() == Config2{});
  EXPECT_FALSE(std::filesystem::exists(path));
  write_file(path, "");
  EXPECT_TRUE(Config2::load() == Config2{});
  EXPECT_TRUE(log.messages().empty());
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(Config2Test, StoreWritesFieldsInOrderAndLeavesOutEmptyOnes) {
  Config2{}.store();
  EXPECT_EQ(read_file(path), "rendezvous_server = \"\"\nnat_type = 0\nserial = 0\nunlock_pin = \"\"\n\n[options]\n");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_TRUE(no_temp_files(path));

  Config2 c;
  c.rendezvous_server = "r:1";
  c.socks = Socks5Server{"http://p:3128", "u", "pw"};
  c.options = {{"b", "2"}, {"a", "1"}};
  c.store();
  const auto t = on_disk();
  EXPECT_EQ(t["rendezvous_server"].value_or(std::string()), "r:1");
  EXPECT_EQ(t["socks"]["proxy"].value_or(std::string()), "http://p:3128");
  EXPECT_EQ(t["options"]["a"].value_or(std::string()), "1");
  EXPECT_FALSE(t.contains("trusted_devices"));
  EXPECT_FALSE(t.contains("trusted_devices_v2"));
  const std::string sealed = t["socks"]["password"].value_or(std::string());
  EXPECT_TRUE(sealed.starts_with("00") && sealed.size() > 40) << sealed;
  const Config2 back = Config2::load();
  EXPECT_EQ(back.socks, c.socks);
  EXPECT_EQ(back.options, c.options);
}

TEST_F(Config2Test, SecretsAreSealedAndKeepTheirBytes) {
  // A plain PIN and proxy password in the file are sealed right after the first load.
  write_file(path, "unlock_pin = \"1234\"\n[socks]\nproxy = \"socks5://127.0.0.1:1080\"\npassword = \"pw\"\n");
  const Config2 loaded = Config2::load();
  EXPECT_EQ(loaded.unlock_pin, "1234");
  EXPECT_EQ(loaded.socks->password, "pw");
  const std::string pin1 = on_disk()["unlock_pin"].value_or(std::string());
  const std::string pw1 = on_disk()["socks"]["password"].value_or(std::string());
  EXPECT_TRUE(pin1.starts_with("00") && pin1 != "1234") << pin1;
  EXPECT_TRUE(pw1.starts_with("00") && pw1 != "pw") << pw1;
  EXPECT_EQ(read_file(path).find("1234"), std::string::npos);

  // Unchanged secrets keep their stored bytes; a new PIN gets a new seal.
  loaded.store();
  EXPECT_EQ(on_disk()["unlock_pin"].value_or(std::string()), pin1);
  EXPECT_EQ(on_disk()["socks"]["password"].value_or(std::string()), pw1);
  Config2 changed = loaded;
  changed.unlock_pin = "5678";
  changed.store();
  const std::string pin2 = on_disk()["unlock_pin"].value_or(std::string());
  EXPECT_NE(pin2, pin1);
  EXPECT_EQ(on_disk()["socks"]["password"].value_or(std::string()), pw1);
  EXPECT_EQ(Config2::load().unlock_pin, "5678");

  // A sealed value that does not open here is kept as it is, never re-sealed.
  const std::string foreign = qexa_test::seal_with(qexa_test::UUID_B, "9999");
  write_file(path, "unlock_pin = \"" + foreign + "\"\n");
  mark(path);
  EXPECT_EQ(Config2::load().unlock_pin, foreign);
  EXPECT_FALSE(rewritten(path));
}

TEST_F(Config2Test, StoreKeepsTheTrustFieldsOnDisk) {
  write_file(path, "trusted_devices = \"disk-v1\"\ntrusted_devices_v2 = \"disk-v2\"\nserial = 1\n");
  Config2 c;
  c.trusted_devices = "memory-v1";
  c.trusted_devices_v2 = TomlValue("memory-v2");
  c.serial = 8;
  c.store();
  auto t = on_disk();
  EXPECT_EQ(t["trusted_devices"].value_or(std::string()), "disk-v1");
  EXPECT_EQ(t["trusted_devices_v2"].value_or(std::string()), "disk-v2");
  EXPECT_EQ(t["serial"].value_or(0), 8);

  // A grants field that is not a text is dropped, the other kept.
  write_file(path, "trusted_devices = \"disk-v1\"\ntrusted_devices_v2 = 5\n");
  {
    qexa_test::CaptureLog log;
    c.store();
    EXPECT_TRUE(log.contains("Invalid trusted-device grants field; saving settings without V2 trust credentials"));
  }
  t = on_disk();
  EXPECT_EQ(t["trusted_devices"].value_or(std::string()), "disk-v1");
  EXPECT_FALSE(t.contains("trusted_devices_v2"));

  // An unparsable file (bad TOML or not UTF-8) is moved aside with the
  // trust fields it holds, and rewritten without them.
  for (const std::string& bad : std::vector<std::string>{"trusted_devices = \"a\"\ntrusted_devices = \"b\"\n",
                                std::string("trusted_devices = \"\xff\"\n")}) {
    write_file(path, bad);
    {
      qexa_test::CaptureLog log;
      EXPECT_TRUE(c.store());
      // Throttled: the second such file within the period is only counted.
      if (bad.starts_with("trusted_devices = \"a\"")) {
        EXPECT_TRUE(log.contains("Invalid configuration file; saving settings without trust credentials"));
      }
      EXPECT_TRUE(log.contains("Moved unreadable configuration file '" + path.native() + "' aside to '" +
                               path.native() + ".bad."));
    }
    t = on_disk();
    EXPECT_FALSE(t.contains("trusted_devices"));
    EXPECT_EQ(t["serial"].value_or(0), 8);
    int kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(path.parent_path())) {
      const std::string name = e.path().filename().native();
      const std::string prefix = path.filename().native() + ".bad.";
      if (!name.starts_with(prefix)) continue;
      // One timestamp form: "<name>.bad.YYYYMMDDTHHMMSSZ", "-N" on a clash.
      const std::string stamp = name.substr(prefix.size(), 16);
      EXPECT_EQ(stamp.size(), 16u) << name;
      EXPECT_EQ(stamp[8], 'T') << name;
      EXPECT_EQ(stamp[15], 'Z') << name;
      kept += read_file(e.path()) == bad;
      std::filesystem::remove(e.path());
    }
    EXPECT_EQ(kept, 1);
  }
}

TEST_F(Config2Test, StoreSkipsWhenTheFileCannotBeRead) {
  // A folder in the file's place opens but cannot be read.
  std::filesystem::create_directories(path / "inner");
  {
    qexa_test::CaptureLog log;
    Config2{}.store();
    EXPECT_TRUE(log.contains("Failed to read config2; skipping save: Failed to read configuration file"));
  }
  EXPECT_TRUE(std::filesystem::is_directory(path / "inner"));
  std::filesystem::remove_all(path);
  if (::geteuid() == 0) return;  // root opens files of any mode
  write_file(path, "serial = 5\n");
  std::filesystem::permissions(path, std::filesystem::perms::none);
  qexa_test::CaptureLog log;
  Config2 c;
  c.serial = 9;
  c.store();
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(log.contains("Failed to read config2; skipping save: Failed to load configuration file"));
  EXPECT_EQ(read_file(path), "serial = 5\n");
}

TEST_F(Config2Test, SetReplacesAndStoresOnlyOnChange) {
  write_file(path, "trusted_devices = \"disk\"\n");
  reset_records();
  Config2 next = CURRENT_CONFIG2().get();
  EXPECT_EQ(next.trusted_devices, "disk");
  EXPECT_FALSE(Config2::set(next.clone()));

  mark(path);
  next.trusted_devices = "other";
  EXPECT_TRUE(Config2::set(next.clone()));
  EXPECT_EQ(CURRENT_CONFIG2().get().trusted_devices, "other");
  EXPECT_TRUE(rewritten(path));
  EXPECT_EQ(on_disk()["trusted_devices"].value_or(std::string()), "disk");

  // Grants compared as TOML values, tables by key.
  TomlTable a, b;
  a.add("x", int64_t{1}).add("y", "2");
  b.add("y", "2").add("x", int64_t{1});
  next.trusted_devices_v2 = TomlValue(a);
  Config2::set(next.clone());
  next.trusted_devices_v2 = TomlValue(b);
  EXPECT_FALSE(Config2::set(next.clone()));
  next.trusted_devices_v2 = TomlValue(int64_t{1});
  EXPECT_TRUE(Config2::set(next.clone()));
}

// A record the store fails on is reported and not kept: memory stays what is
// on disk, and the same record set again once the folder is writable is
// stored. A single setter's change that could not be written stays in
// memory and is written by the next store of any setter.
TEST_F(Config2Test, FailedStoreIsReportedAndWrittenByTheNextOne) {
  write_file(path, "serial = 1\n");
  reset_records();
  Config2 next = CURRENT_CONFIG2().get();
  next.serial = 5;
  {
    qexa_test::ReadOnlyFolder read_only(path.parent_path());
    if (!read_only.active()) GTEST_SKIP() << "no way to make a folder read-only here";
    Result<void> stored;
    EXPECT_FALSE(Config2::set(next.clone(), &stored));
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().message.starts_with("Failed to store 2 config: ")) << stored.error().message;
    EXPECT_NE(stored.error().message.find("(os error "), std::string::npos) << stored.error().message;
    EXPECT_EQ(CURRENT_CONFIG2().get().serial, 1);
    EXPECT_EQ(read_file(path), "serial = 1\n");
    // Still failing: tried again, and reported again.
    stored = {};
    EXPECT_FALSE(Config2::set(next.clone(), &stored));
    EXPECT_FALSE(stored);
  }
  // Writable again: the record now reaches the file.
  Result<void> stored = fail("not run");
  EXPECT_TRUE(Config2::set(next.clone(), &stored));
  EXPECT_TRUE(stored);
  EXPECT_EQ(CURRENT_CONFIG2().get().serial, 5);
  EXPECT_EQ(on_disk()["serial"].value_or(0), 5);
  // Saved: an identical record writes nothing.
  mark(path);
  stored = fail("not run");
  EXPECT_FALSE(Config2::set(next.clone(), &stored));
  EXPECT_TRUE(stored);
  EXPECT_FALSE(rewritten(path));

  {
    qexa_test::ReadOnlyFolder read_only(path.parent_path());
    Config2::set_nat_type(NAT_SYMMETRIC);
  }
  EXPECT_EQ(on_disk()["nat_type"].value_or(0), 0);
  Config2::set_option("written-later", "Y");
  EXPECT_EQ(on_disk()["serial"].value_or(0), 5);
  EXPECT_EQ(on_disk()["nat_type"].value_or(0), NAT_SYMMETRIC);
}

TEST_F(Config2Test, TrustOperationsOnDisk) {
  reset_records();
  // Missing file: empty texts.
  auto pair = Config2::read_trusted_devices_on_disk();
  ASSERT_TRUE(pair);
  EXPECT_EQ(*pair, (std::pair<std::string, std::string>{"", ""}));

  struct Case {
    const char* text;
    std::optional<std::pair<std::string, std::string>> read;  // nothing: an error
    std::string read_error;
    std::optional<bool> has;
  };
  const Case cases[] = {
      {"trusted_devices = \"v1\"\n", std::pair<std::string, std::string>{"", "v1"}, "", false},
      {"trusted_devices_v2 = \"\"\n", std::pair<std::string, std::string>{"", ""}, "", false},
      {"trusted_devices_v2 = \"g\"\ntrusted_devices = \"v1\"\n", std::pair<std::string, std::string>{"g", "v1"}, "", true},
      {"trusted_devices_v2 = 1979-05-27T07:32:00Z\n", std::nullopt, "Invalid trusted-device grants field", true},
      {"a = 1\na = 2\n", std::nullopt, "Invalid configuration file", std::nullopt},
      {"a = \"\xff\"\n", std::nullopt, "Failed to read configuration file", std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(path, c.text);
    auto r = Config2::read_trusted_devices_on_disk();
    if (c.read) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.read) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, c.read_error) << c.text;
    }
    auto h = Config2::has_trusted_devices_v2_on_disk();
    EXPECT_EQ(h.has_value(), c.has.has_value()) << c.text;
    if (h && c.has) {
      EXPECT_EQ(*h, *c.has) << c.text;
    }
  }
}

TEST_F(Config2Test, StoreTrustedDevicesOnDisk) {
  const std::string pin = qexa_test::seal_with(qexa_test::UUID_A, "1234");
  const std::string pw = qexa_test::seal_with(qexa_test::UUID_A, "pw");
  write_file(path, "unlock_pin = \"" + pin + "\"\ntrusted_devices = \"old\"\n[socks]\nproxy = \"p\"\npassword = \"" + pw +
                       "\"\n");
  reset_records();
  mark(path);
  Config2 r;
  r.trusted_devices = "old";
  ASSERT_TRUE(Config2::store_trusted_devices_on_disk(r));
  EXPECT_FALSE(rewritten(path));

  r.trusted_devices = "new";
  r.trusted_devices_v2 = TomlValue("grants");
  ASSERT_TRUE(Config2::store_trusted_devices_on_disk(r));
  EXPECT_TRUE(rewritten(path));
  auto t = on_disk();
  EXPECT_EQ(t["trusted_devices"].value_or(std::string()), "new");
  EXPECT_EQ(t["trusted_devices_v2"].value_or(std::string()), "grants");
  EXPECT_EQ(t["unlock_pin"].value_or(std::string()), pin);
  EXPECT_EQ(t["socks"]["password"].value_or(std::string()), pw);
  EXPECT_EQ(CURRENT_CONFIG2().get().trusted_devices, "new");
  EXPECT_EQ(mode_of(path), 0600u);

  r.trusted_devices_v2 = TomlValue(int64_t{3});
  auto bad = Config2::store_trusted_devices_on_disk(r);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Invalid trusted-device grants field");

  write_file(path, "x = 1\nx = 1\n");
  r.trusted_devices_v2.reset();
  auto invalid = Config2::store_trusted_devices_on_disk(r);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "Invalid configuration file");
  EXPECT_EQ(read_file(path), "x = 1\nx = 1\n");
}

TEST_F(Config2Test, DateTimesKeepTheirText) {
  const std::pair<const char*, const char*> cases[] = {
      {"1979-05-27T07:32:00Z", "1979-05-27T07:32:00Z"},
      {"1979-05-27T00:32:00.999999-07:00", "1979-05-27T00:32:00.999999-07:00"},
      {"1979-05-27T07:32:00", "1979-05-27T07:32:00"},
      {"1979-05-27", "1979-05-27"},
      {"07:32:00.5", "07:32:00.5"},
  };
  for (const auto& [in, text] : cases) {
    auto c = parse_config2(std::string("trusted_devices_v2 = ") + in + "\n");
    ASSERT_TRUE(c && c->trusted_devices_v2) << in;
    const auto* t = std::get_if<TomlTable>(&c->trusted_devices_v2->value);
    ASSERT_TRUE(t && t->entries.size() == 1) << in;
    EXPECT_EQ(t->entries[0].key, "$__toml_private_datetime");
    EXPECT_TRUE(toml_values_equal(t->entries[0].value, TomlValue(text))) << in;
  }
}

}  // namespace

namespace {

std::chrono::nanoseconds fake_now{std::chrono::hours(1)};
std::chrono::nanoseconds fake_clock() { return fake_now; }

TEST_F(Config2Test, RepeatedStoreFailuresAreThrottled) {
  detail::set_store_throttle_clock(&fake_clock);
  write_file(path, "a = 1\na = 1\n");
  qexa_test::CaptureLog log;
  for (int i = 0; i < 3; ++i) {
    write_file(path, "a = 1\na = 1\n");
    Config2{}.store();
    fake_now += std::chrono::seconds(5);
  }
  const std::string line = "Invalid configuration file; saving settings without trust credentials";
  auto throttled = [&] {
    std::vector<std::string> out;
    for (const auto& m : log.messages())
      if (m.starts_with("Invalid")) out.push_back(m);
    return out;
  };
  EXPECT_EQ(throttled(), std::vector<std::string>{line});
  fake_now += std::chrono::seconds(30);
  write_file(path, "a = 1\na = 1\n");
  Config2{}.store();
  EXPECT_EQ(throttled(), (std::vector<std::string>{line, line + " (x3)"}));
  detail::set_store_throttle_clock(nullptr);
}

}  // namespace

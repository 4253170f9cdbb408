// The authentication scope (options, lifetime, password verifier, memory
// against files), the upkeep of the grants on option, password and salt
// changes, and the trusted-device fields of a configuration push.
#include "base64.h"
#include "config/permanent_password.h"
#include "ipc/handler.h"
#include "password_security.h"
#include "support.h"
#include "support/capture_log.h"
#include "trusted_devices/policy.h"

namespace {

using namespace trusted_test;
namespace policy = td::policy;
constexpr std::int64_t DAY = td::DAY_MS;
constexpr const char* OUT_OF_SYNC =
    "Trusted-device authentication settings are out of sync; reconnect after configuration sync";

std::string text_of(const std::optional<cfg::TomlValue>& v) {
  const auto* s = v ? std::get_if<std::string>(&v->value) : nullptr;
  return s ? *s : "<not a text>";
}

std::vector<std::string> messages_of(const qexa_test::CaptureLog& log, std::string_view target) {
  std::vector<std::string> out;
  for (const auto& l : log.lines())
    if (l.target == target) out.push_back(l.message);
  return out;
}

TEST_F(TrustedDevices, ScopeOptionsAndLifetime) {
  struct Case {
    cfg::OptionMap options;
    std::string two_fa;
    bool enabled;
    std::uint32_t days;
    bool warned;
  } cases[] = {
      {{}, "", true, 90, false},
      {{{"enable-trusted-devices", "n"}, {"2fa", "s"}}, "s", true, 90, false},
      {{{"enable-trusted-devices", "No"}}, "", true, 90, false},
      {{{"enable-trusted-devices", ""}}, "", true, 90, false},
      {{{"enable-trusted-devices", "N"}}, "", false, 90, false},
      {{{"trusted-device-expiration-days", "0"}}, "", true, 0, false},
      {{{"trusted-device-expiration-days", "30"}}, "", true, 30, false},
      {{{"trusted-device-expiration-days", ""}}, "", true, 90, false},
      {{{"trusted-device-expiration-days", "45"}}, "", true, 90, true},
      {{{"trusted-device-expiration-days", "07"}}, "", true, 90, true},
      {{{"trusted-device-expiration-days", " 7"}}, "", true, 90, true},
  };
  for (const auto& c : cases) {
    uptime_s += 60;
    qexa_test::CaptureLog log;
    auto s = policy::auth_scope({}, c.options, false);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->two_fa, c.two_fa);
    EXPECT_EQ(s->enabled, c.enabled);
    EXPECT_EQ(s->expiration_days, c.days);
    EXPECT_EQ(s->digest, td::sha256(td::scope_digest_text(std::nullopt, "", c.two_fa, c.enabled)));
    EXPECT_EQ(!messages_of(log, "libkelvoran::trusted_devices::policy").empty(), c.warned);
  }
  // One warning per 30 seconds; the next report counts what it stands for.
  uptime_s += 60;
  qexa_test::CaptureLog log;
  const cfg::OptionMap bad{{"trusted-device-expiration-days", "14"}};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(policy::expiration_days(bad), 90u);
  uptime_s += 30;
  policy::expiration_days(bad);
  EXPECT_EQ(messages_of(log, "libkelvoran::trusted_devices::policy"),
            (std::vector<std::string>{"Invalid trusted-device expiration period; using the default of 90 days",
                                      "Invalid trusted-device expiration period; using the default of 90 days (x3)"}));
}

TEST(TrustedDevicePolicy, ScopeOptionChanges) {
  struct Case {
    cfg::OptionMap a, b;
    bool changed;
  } cases[] = {
      {{}, {}, false},
      {{}, {{"2fa", ""}}, true},
      {{{"2fa", "x"}}, {{"2fa", "y"}}, true},
      {{{"enable-trusted-devices", "N"}}, {}, true},
      {{{"trusted-device-expiration-days", "7"}}, {{"trusted-device-expiration-days", "30"}}, false},
      {{{"2fa", "x"}, {"other", "1"}}, {{"2fa", "x"}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(policy::auth_options_changed(c.a, c.b), c.changed);
}

TEST_F(TrustedDevices, PasswordVerifiers) {
  namespace pp = cfg::permanent_password;
  const td::Digest h = pp::hash("pw", "salt");
  EXPECT_EQ(td::config::password_verifier({"pw", "salt"}, false).verifier, h);
  EXPECT_FALSE(td::config::password_verifier({"", "salt"}, false).verifier);
  // A "00" stored form is opened first only when asked to.
  const std::string stored = zqp_common::password_security::encrypt_stored_str("pw");
  EXPECT_EQ(td::config::password_verifier({stored, "salt"}, true).verifier, h);
  EXPECT_NE(td::config::password_verifier({stored, "salt"}, false).verifier, h);

  std::vector<std::uint8_t> bytes(32, 5);
  const std::string preset = "00" + zqp_common::base64::encode(bytes);
  cfg::PRESET_CREDENTIALS().set({{"password", preset}, {"salt", "preset-salt"}});
  auto v = td::config::password_verifier({"", "own"}, false);
  EXPECT_EQ(v.verifier, digest_of(5));
  EXPECT_EQ(v.salt, "preset-salt");
  cfg::PRESET_CREDENTIALS().set({{"password", preset}});
  v = td::config::password_verifier({"", "own"}, false);
  EXPECT_EQ(v.verifier, pp::hash(preset, "own"));
  EXPECT_EQ(v.salt, "own");
  cfg::PRESET_CREDENTIALS().set({{"password", "plain"}, {"salt", "preset-salt"}});
  EXPECT_FALSE(td::config::password_verifier({"", "own"}, false).verifier);
}

TEST_F(TrustedDevices, CandidatePasswordAgainstAPresetOne) {
  const auto h = cfg::permanent_password::hash("Preset-pw-1", "preset-salt");
  cfg::PRESET_CREDENTIALS().set(
      {{"password", "00" + zqp_common::base64::encode(h)}, {"salt", "preset-salt"}});
  // Setting the preset password itself changes nothing the grants depend on.
  EXPECT_FALSE(libkelvoran::ipc::check_permanent_password("Preset-pw-1"));
  EXPECT_TRUE(libkelvoran::ipc::check_permanent_password("Other-pw-1"));
  EXPECT_FALSE(libkelvoran::ipc::check_permanent_password(""));
  ASSERT_TRUE(cfg::set_permanent_password("Own-pw-1"));
  EXPECT_TRUE(libkelvoran::ipc::check_permanent_password(""));  // a stored password always counts
}

TEST_F(TrustedDevices, ScopeReadChecksMemoryAgainstFiles) {
  ASSERT_TRUE(td::config::read_auth_scope());  // both files missing
  ASSERT_TRUE(cfg::set_permanent_password("Secret-1"));
  cfg::Config2::set_options({{"2fa", "otp"}, {"trusted-device-expiration-days", "7"}});
  auto s = td::config::read_auth_scope();
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_TRUE(s->verifier);
  EXPECT_EQ(s->two_fa, "otp");
  EXPECT_EQ(s->expiration_days, 7u);

  // The file holds the plain password in its "00" form, memory in plain: equal verifiers.
  {
    cfg::Config plain = cfg::Config::clone_current();
    plain.password = "legacy-plain";
    cfg::CURRENT_CONFIG().set(plain);
    plain.password = zqp_common::password_security::encrypt_stored_str("legacy-plain");
    qexa_test::write_file(cfg::config_file_path(""), fmt::format("password = \"{}\"\nsalt = \"{}\"\n",
                                                                 plain.password, plain.salt));
    auto agreed = td::config::read_auth_scope();
    ASSERT_TRUE(agreed) << agreed.error().message;
    EXPECT_EQ(agreed->verifier, cfg::permanent_password::hash("legacy-plain", plain.salt));
  }

  // Lifetimes that differ are out of sync although the digests are equal.
  cfg::CURRENT_CONFIG2().write([](cfg::Config2& c) { c.options["trusted-device-expiration-days"] = "30"; });
  auto differs = td::config::read_auth_scope();
  ASSERT_FALSE(differs);
  EXPECT_EQ(differs.error().message, OUT_OF_SYNC);

  struct Case {
    std::string file, text;
    bool directory;
    std::string message;
  } cases[] = {
      {"2", "options = 5\n", false, "Read trusted-device authentication settings"},
      {"2", "[options]\na = 1\n", false, "Read trusted-device authentication settings"},
      {"2", "options = {}\noptions = {}\n", false, "Read trusted-device authentication settings"},
      {"2", "x = \"\xff\"\n", false, "Read trusted-device authentication settings"},
      {"2", "", true, "Open trusted-device authentication settings"},
      {"", "salt = 1\n", false, "Read trusted-device authentication settings"},
      {"", "password = \"a\"\npassword = \"b\"\n", false, "Read trusted-device authentication settings"},
      {"", "", true, "Open trusted-device authentication settings"},
  };
  for (const auto& c : cases) {
    const auto path = cfg::config_file_path(c.file);
    const std::string before = qexa_test::read_file(path);
    std::filesystem::remove(path);
    if (c.directory) {
      std::filesystem::create_directory(path);
    } else {
      qexa_test::write_file(path, c.text);
    }
    auto r = td::config::read_auth_scope();
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.file << ": " << c.text;
    std::filesystem::remove_all(path);
    qexa_test::write_file(path, before);
  }
}

// ---- upkeep

class GrantUpkeep : public TrustedDevices {
 protected:
  void SetUp() override {
    TrustedDevices::SetUp();
    enable_two_factor("90");
    stored_ = store_current({grant(now - 2 * DAY, now + 60 * DAY, 1), grant(now - DAY, 0, 2),
                             grant(now - 3 * DAY, now - 1, 3)});
  }
  td::Grants stored_;
};

TEST_F(GrantUpkeep, NoGrantsOnDiskScopeChangeWritesNoStore) {
  put_fields(std::nullopt);
  ASSERT_TRUE(policy::apply_options_change({{"2fa", "new"}}, true));
  EXPECT_EQ(cfg::Config2::get_option("2fa"), "new");
  EXPECT_FALSE(cfg::Config2::has_trusted_devices_v2_on_disk().value());
}

TEST_F(GrantUpkeep, ScopeChangeRevokesAndRescopes) {
  std::vector<td::Digest> generations;  // the revoked store, as the change sees it
  ASSERT_TRUE(policy::revoke_and_rescope([&] {
    const auto revoked = stored_grants();
    EXPECT_FALSE(revoked.scope);
    EXPECT_TRUE(revoked.records.empty());
    generations.push_back(revoked.generation);
    cfg::Config2::set_options_keep_reg_recovery({{"2fa", "otp-secret"}, {"enable-trusted-devices", "N"}});
  }));
  const auto after = stored_grants();
  EXPECT_TRUE(after.records.empty());
  EXPECT_EQ(after.scope, current_digest());
  EXPECT_NE(after.scope, stored_.scope);
  EXPECT_NE(after.generation, stored_.generation);
  EXPECT_NE(after.generation, generations.at(0));

  // The same through the options task.
  store_current({grant(now - DAY, 0, 4)});
  ASSERT_TRUE(policy::apply_options_change({{"2fa", "otp-2"}}, true));
  EXPECT_TRUE(stored_grants().records.empty());
  EXPECT_EQ(stored_grants().scope, current_digest());
  EXPECT_EQ(cfg::Config2::get_option("2fa"), "otp-2");
}

TEST_F(GrantUpkeep, LifetimeChangeBoundsEveryGrant) {
  ASSERT_TRUE(policy::apply_options_change({{"2fa", "otp-secret"}, {"trusted-device-expiration-days", "7"}}, false));
  const auto g = stored_grants();
  ASSERT_EQ(g.records.size(), 2u);  // the expired one went
  for (const auto& r : g.records) EXPECT_EQ(r.info.expires_at, now + 604'800'000);
  EXPECT_EQ(g.generation, stored_.generation);
  EXPECT_EQ(cfg::Config2::get_option("trusted-device-expiration-days"), "7");

  ASSERT_TRUE(policy::apply_options_change({{"2fa", "otp-secret"}, {"trusted-device-expiration-days", "0"}}, false));
  for (const auto& r : stored_grants().records) EXPECT_EQ(r.info.expires_at, 0);
}

TEST_F(GrantUpkeep, OtherOptionsLeaveTheStoreAlone) {
  const std::string text = fields_on_disk().first;
  ASSERT_TRUE(policy::apply_options_change({{"2fa", "otp-secret"}, {"trusted-device-expiration-days", "90"},
                                            {"disable-udp", "Y"}}, false));
  EXPECT_EQ(cfg::Config2::get_option("disable-udp"), "Y");
  EXPECT_EQ(fields_on_disk().first, text);  // a store would seal anew
}

TEST_F(GrantUpkeep, LifetimeChangeOnAStoreOfAnotherScopeOnlySetsTheOptions) {
  td::Grants other;
  other.scope = digest_of(1);
  other.records = {grant(now - DAY, 0, 9)};
  ASSERT_TRUE(td::storage::store_grants(other));
  const std::string text = fields_on_disk().first;
  qexa_test::CaptureLog log;
  for (const char* days : {"7", "30", "1"})
    ASSERT_TRUE(policy::apply_options_change({{"2fa", "otp-secret"}, {"trusted-device-expiration-days", days}}, false));
  uptime_s += 30;
  ASSERT_TRUE(policy::apply_options_change({{"2fa", "otp-secret"}, {"trusted-device-expiration-days", "7"}}, false));
  EXPECT_EQ(cfg::Config2::get_option("trusted-device-expiration-days"), "7");
  EXPECT_EQ(fields_on_disk().first, text);
  const std::string warning =
      "Trusted-device grants remain out of sync; applying options without changing those grants";
  EXPECT_EQ(messages_of(log, "libkelvoran::trusted_devices::policy"),
            (std::vector<std::string>{warning, warning + " (x3)"}));
}

TEST_F(GrantUpkeep, OutOfSyncRefusesAScopeChangeWhileGrantsAreStored) {
  desync_identity_file();
  const std::string text = fields_on_disk().first;
  auto r = policy::apply_permanent_password_change("New-secret-1", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, OUT_OF_SYNC);
  EXPECT_FALSE(cfg::has_permanent_password());
  EXPECT_EQ(fields_on_disk().first, text);
  auto o = policy::apply_options_change({{"2fa", "other"}}, true);
  ASSERT_FALSE(o);
  EXPECT_EQ(cfg::Config2::get_option("2fa"), "otp-secret");

  // Without grants on disk the change proceeds.
  put_fields(std::nullopt);
  auto set = policy::apply_permanent_password_change("New-secret-1", true);
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_TRUE(*set);
  EXPECT_TRUE(cfg::has_permanent_password());
}

TEST_F(GrantUpkeep, PasswordAndSaltChanges) {
  auto set = policy::apply_permanent_password_change("New-secret-1", true);
  ASSERT_TRUE(set && *set);
  EXPECT_TRUE(stored_grants().records.empty());
  EXPECT_EQ(stored_grants().scope, current_digest());

  // The salt set to its current value touches no grant.
  store_current({grant(now - DAY, 0, 4)});
  const std::string text = fields_on_disk().first;
  ASSERT_TRUE(policy::apply_salt_change(cfg::get_permanent_password_storage().salt, true));
  EXPECT_EQ(fields_on_disk().first, text);

  // Without a password of its own the salt may change: a new one revokes and rescopes.
  cfg::set_permanent_password("");
  store_current({grant(now - DAY, 0, 4)});
  ASSERT_TRUE(policy::apply_salt_change("fresh-salt", true));
  EXPECT_EQ(cfg::get_permanent_password_storage().salt, "fresh-salt");
  EXPECT_TRUE(stored_grants().records.empty());
  EXPECT_EQ(stored_grants().scope, current_digest());
}

TEST_F(GrantUpkeep, ScopeUnreadableAfterTheChangeLeavesTheStoreWithoutScope) {
  // The identity file becomes unreadable; the caller's flag skips the precheck.
  std::filesystem::remove(cfg::config_file_path(""));
  std::filesystem::create_directory(cfg::config_file_path(""));
  auto r = policy::apply_options_change({{"2fa", "changed"}}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Open trusted-device authentication settings");
  EXPECT_EQ(cfg::Config2::get_option("2fa"), "changed");
  const auto g = stored_grants();
  EXPECT_FALSE(g.scope);
  EXPECT_TRUE(g.records.empty());
}

// ---- configuration push

TEST_F(TrustedDevices, PushWritesTheTrustFieldsWhenSettingsAgree) {
  cfg::Config config = cfg::Config::clone_current();
  config.salt = "pushed-salt";
  cfg::Config2 config2;
  config2.rendezvous_server = "rs.pushed.test";
  config2.options = {{"2fa", "pushed"}};
  config2.trusted_devices_v2 = cfg::TomlValue("00pushed-grants");
  config2.trusted_devices = "legacy-text";
  ASSERT_TRUE(td::config::apply_pushed_config(config, config2));
  EXPECT_EQ(fields_on_disk(), (std::pair<std::string, std::string>{"00pushed-grants", "legacy-text"}));
  auto answered = td::config::config2_for_sync();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->rendezvous_server, "rs.pushed.test");
  EXPECT_EQ(answered->trusted_devices, "legacy-text");

  // Settings on disk that disagree with memory: the records are set, the fields are not written.
  cfg::Config behind = cfg::Config::clone_current();
  behind.salt = "written-behind-the-back";
  behind.store();
  config2.options = {{"2fa", "pushed-again"}};
  config2.trusted_devices_v2 = cfg::TomlValue("00newer-grants");
  auto r = td::config::apply_pushed_config(cfg::Config::clone_current(), config2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, OUT_OF_SYNC);
  EXPECT_EQ(cfg::Config2::get_option("2fa"), "pushed-again");
  EXPECT_EQ(text_of(cfg::CURRENT_CONFIG2().get().trusted_devices_v2), "00newer-grants");
  EXPECT_EQ(fields_on_disk().first, "00pushed-grants");
  answered = td::config::config2_for_sync();
  ASSERT_TRUE(answered);
  EXPECT_EQ(text_of(answered->trusted_devices_v2), "00pushed-grants");
  EXPECT_EQ(answered->options.at("2fa"), "pushed-again");
}

TEST_F(TrustedDevices, PushChangingTwoFactorWhileTheFileCannotBeWrittenKeepsTheGrants) {
  enable_two_factor();
  store_current({grant(now - DAY, 0, 1)});
  const std::string text = fields_on_disk().first;
  cfg::Config2 config2 = cfg::CURRENT_CONFIG2().get();
  config2.options["2fa"] = "otp-new";
  config2.trusted_devices_v2 = cfg::TomlValue("00pushed-grants");
  {
    qexa_test::ReadOnlyFolder read_only(cfg::config_file_path("2").parent_path());
    if (!read_only.active()) GTEST_SKIP() << "no way to make a folder read-only here";
    // The store's own error, with the system's reason; the record that
    // could not be stored is not kept, so memory stays what is on disk.
    auto r = td::config::apply_pushed_config(cfg::Config::clone_current(), config2);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("Failed to store 2 config: ")) << r.error().message;
    EXPECT_NE(r.error().message.find("Read-only file system (os error 30)"), std::string::npos) << r.error().message;
  }
  EXPECT_EQ(cfg::Config2::get_option("2fa"), "otp-secret");
  EXPECT_EQ(fields_on_disk().first, text);
  // Pushed again once the folder is writable: the settings and then the grants reach the file.
  ASSERT_TRUE(td::config::apply_pushed_config(cfg::Config::clone_current(), config2));
  EXPECT_EQ(fields_on_disk().first, "00pushed-grants");
}

TEST_F(TrustedDevices, RequestWithoutAConfigFileAnswersEmptyTrustFields) {
  cfg::CURRENT_CONFIG2().write([](cfg::Config2& c) {
    c.trusted_devices = "memory-only";
    c.trusted_devices_v2 = cfg::TomlValue("00memory-only");
  });
  auto answered = td::config::config2_for_sync();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->trusted_devices, "");
  EXPECT_FALSE(answered->trusted_devices_v2);
}

}  // namespace

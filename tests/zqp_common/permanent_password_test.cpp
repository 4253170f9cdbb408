// The permanent password: salted hash form, usability of stored forms,
// preset credentials, salt rules and the change switch.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base64.h"
#include "config/identity.h"
#include "config/permanent_password.h"
#include "config/random.h"
#include "config/settings.h"
#include "identity_support.h"
#include "password_security.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"

using namespace zqp_common::config;
namespace ps = zqp_common::password_security;
namespace pp = zqp_common::config::permanent_password;

namespace {

std::string hex(const std::array<uint8_t, 32>& b) {
  std::string out;
  for (uint8_t c : b) out += fmt::format("{:02x}", c);
  return out;
}

// The hash form of a hash, sealed under this test's machine key.
std::string hash_form(const std::array<uint8_t, 32>& h, std::string_view uuid = qexa_test::UUID_A) {
  const std::string inner = "00" + zqp_common::base64::encode(h);
  return "01" + qexa_test::seal_with(uuid, inner).substr(2);
}

std::string preset_form(std::string_view password, std::string_view salt) {
  return "00" + zqp_common::base64::encode(pp::hash(password, salt));
}

class PermanentPasswordTest : public ::testing::Test {
 protected:
  qexa_test::TempHome home;
  qexa_test::FakeIoreg ioreg{qexa_test::UUID_A};

  void SetUp() override { CURRENT_CONFIG().get(); }
  void set_storage(std::string storage, std::string salt) {
    CURRENT_CONFIG().write([&](Config& c) {
      c.password = std::move(storage);
      c.salt = std::move(salt);
    });
  }
  PermanentPasswordStorage storage() { return get_permanent_password_storage(); }
  std::string identity_file() {
    const auto p = qexa_test::identity_path();
    return std::filesystem::exists(p) ? qexa_test::read_file(p) : std::string();
  }
};

TEST_F(PermanentPasswordTest, HashIsSha256OfPasswordThenSalt) {
  EXPECT_EQ(hex(pp::hash("password", "salt")), "7a37b85c8918eac19a9089c0fa5a2ab4dce3f90528dcdeec108b23ddf3607b99");
  EXPECT_EQ(hex(pp::hash("password", "")), "5e884898da28047151d0e56f8dc6292773603d0d6aabbdd62a11ef721d1542d8");
  EXPECT_EQ(pp::hash("pass", "wordsalt"), pp::hash("password", "salt"));
}

TEST_F(PermanentPasswordTest, SettingMakesTheSaltAndTheHashForm) {
  ASSERT_TRUE(storage().salt.empty());
  ASSERT_TRUE(set_permanent_password("secret one"));
  const auto s = storage();
  EXPECT_EQ(s.salt.size(), 32u);
  EXPECT_EQ(s.salt.find_first_not_of(PASSWORD_CHARS), std::string::npos);
  EXPECT_TRUE(s.storage.starts_with("01"));
  EXPECT_EQ(pp::decode_hash(s.storage), pp::hash("secret one", s.salt));
  EXPECT_NE(identity_file().find(s.storage), std::string::npos);
  EXPECT_EQ(identity_file().find("secret one"), std::string::npos);
  EXPECT_TRUE(has_permanent_password());
  EXPECT_FALSE(permanent_password_is_preset());

  // Again: a fresh seal, written again; the salt stays.
  ASSERT_TRUE(set_permanent_password("secret one"));
  const auto again = storage();
  EXPECT_NE(again.storage, s.storage);
  EXPECT_EQ(again.salt, s.salt);
  EXPECT_NE(identity_file().find(again.storage), std::string::npos);

  // The empty password removes it and keeps the salt.
  ASSERT_TRUE(set_permanent_password(""));
  EXPECT_EQ(storage().storage, "");
  EXPECT_EQ(storage().salt, s.salt);
  EXPECT_FALSE(has_permanent_password());
}

TEST_F(PermanentPasswordTest, ChangeSwitchRefusesEverything) {
  BUILTIN_SETTINGS().set({{"disable-change-permanent-password", "Y"}});
  for (const char* p : {"", "x", "another one"}) EXPECT_FALSE(set_permanent_password(p)) << p;
  EXPECT_EQ(storage().storage, "");
  EXPECT_EQ(storage().salt, "");
  BUILTIN_SETTINGS().set({{"disable-change-permanent-password", "y"}});
  EXPECT_TRUE(set_permanent_password("x"));
}

TEST_F(PermanentPasswordTest, PresetWithoutSalt) {
  PRESET_CREDENTIALS().set({{"password", "preset-pw"}});
  EXPECT_TRUE(has_permanent_password());
  EXPECT_TRUE(permanent_password_is_preset());
  const std::string before = identity_file();
  EXPECT_TRUE(set_permanent_password("preset-pw"));
  EXPECT_EQ(storage().storage, "");
  EXPECT_EQ(identity_file(), before);

  EXPECT_TRUE(set_permanent_password("own-pw"));
  EXPECT_TRUE(storage().storage.starts_with("01"));
  EXPECT_FALSE(permanent_password_is_preset());
  // With an own password the preset becomes the machine's own when set.
  EXPECT_TRUE(set_permanent_password("preset-pw"));
  EXPECT_EQ(pp::decode_hash(storage().storage), pp::hash("preset-pw", storage().salt));
  EXPECT_TRUE(set_permanent_password(""));
  EXPECT_TRUE(permanent_password_is_preset());
}

TEST_F(PermanentPasswordTest, PresetWithSalt) {
  struct Case {
    std::string preset;
    bool usable;
    bool matches_real;
  };
  const std::string salt = "presetsalt";
  std::array<uint8_t, 31> short_hash{};
  const Case cases[] = {
      {preset_form("real", salt), true, true},
      {"real", false, false},  // not the inner form
      {"00" + zqp_common::base64::encode(short_hash), false, false},
      {"00", false, false},
  };
  for (const auto& c : cases) {
    set_storage("", "");
    PRESET_CREDENTIALS().set({{"password", c.preset}, {"salt", salt}});
    EXPECT_EQ(preset_password_usable(), c.usable) << c.preset;
    EXPECT_EQ(permanent_password_is_preset(), c.usable) << c.preset;
    EXPECT_TRUE(set_permanent_password("real"));
    // A match leaves the storage empty; anything else stores an own password.
    EXPECT_EQ(storage().storage.empty(), c.matches_real) << c.preset;
  }
}

TEST_F(PermanentPasswordTest, StorageUsability) {
  std::array<uint8_t, 40> junk{};
  junk.fill(7);
  const std::string not_a_hash = "01" + qexa_test::seal_with(qexa_test::UUID_A, "plain text").substr(2);
  const auto h = pp::hash("pw", "s");
  struct Case {
    std::string storage;
    std::string salt;
    bool usable;
    std::string log;
  };
  const Case cases[] = {
      {"", "s", false, ""},
      {hash_form(h), "s", true, ""},
      {hash_form(h), "", false, ""},
      {"00" + zqp_common::base64::encode(junk), "s", false, "Permanent password storage looks encrypted but cannot be decrypted"},
      {"00", "", true, ""},
      {"00not base64!", "", true, ""},
      {"x", "", true, ""},
      {qexa_test::seal_with(qexa_test::UUID_A, "legacy"), "", true, ""},
      {"01garbage", "", true, ""},
      {hash_form(h, qexa_test::UUID_B), "s", true, ""},  // does not open here: a legacy plain text
      {not_a_hash, "s", false, "Permanent password storage looks current but cannot be decoded as a hash"},
  };
  for (const auto& c : cases) {
    qexa_test::CaptureLog log;
    EXPECT_EQ(pp::is_storage_usable(c.storage, c.salt), c.usable) << c.storage;
    if (c.log.empty()) {
      for (const auto& l : log.lines())
        EXPECT_NE(l.target, "zqp_common::config::permanent_password") << c.storage << ": " << l.message;
    } else {
      EXPECT_TRUE(log.contains(c.log)) << c.storage;
    }
  }
}

TEST_F(PermanentPasswordTest, SaltRules) {
  const auto h = pp::hash("pw", "old");
  struct Case {
    std::string storage;
    std::string salt;
    bool accepted;
    std::string log;
  };
  const Case cases[] = {
      {"", "old", true, ""},
      {hash_form(h), "old", false, "Refusing to set salt because permanent password is hashed"},
      {hash_form(h), "", true, "Salt is empty but permanent password is hashed and salt is empty"},
      {"01anything", "old", false, "Refusing to set salt because permanent password is hashed"},
      {"legacy plain", "old", true, ""},
      {"x", "old", true, ""},
  };
  for (const auto& c : cases) {
    set_storage(c.storage, c.salt);
    qexa_test::CaptureLog log;
    set_salt("new-salt");
    EXPECT_EQ(storage().salt, c.accepted ? "new-salt" : c.salt) << c.storage;
    if (!c.log.empty()) {
      EXPECT_TRUE(log.contains(c.log)) << c.storage;
    }
  }
}

TEST_F(PermanentPasswordTest, GetSaltMakesOneWhenMissing) {
  const std::string salt = get_salt();
  EXPECT_EQ(salt.size(), 32u);
  EXPECT_EQ(get_salt(), salt);
  EXPECT_NE(identity_file().find(salt), std::string::npos);
}

}  // namespace

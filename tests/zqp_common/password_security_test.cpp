#include <gtest/gtest.h>

#include "base64.h"
#include "config/identity.h"
#include "config/permanent_password.h"
#include "identity_support.h"
#include "password_security.h"

using namespace zqp_common;
using namespace zqp_common::password_security;
using qexa_test::FakeIoreg;
using qexa_test::seal_with;

namespace {

class StoredSecret : public ::testing::Test {
 protected:
  qexa_test::TempHome home;
  FakeIoreg ioreg{qexa_test::UUID_A};
};

std::string b64(std::string_view s) {
  return zqp_common::base64::encode({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

TEST(Base64, StrictStandardAlphabetWithPadding) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},
      {"YWJj", std::string("abc")},
      {"YWI=", std::string("ab")},
      {"YQ==", std::string("a")},
      {"+/8=", std::string("\xfb\xff")},
      {"YWI", std::nullopt},     // padding missing
      {"YQ=", std::nullopt},     // padding short
      {"YWJj=", std::nullopt},   // stray padding
      {"YW Jj", std::nullopt},   // whitespace is not ignored
      {"YWJj\n", std::nullopt},  // nor a line break
      {"-_8=", std::nullopt},    // URL-safe alphabet
      {"YWJj!", std::nullopt},
      {"00\x93\x80", std::nullopt},  // bytes above 0x7F are not letters of the alphabet
      {std::string("YWJj\0", 5), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = zqp_common::base64::decode(c.text);
    ASSERT_EQ(got.has_value(), c.bytes.has_value());
    if (got) {
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes);
      EXPECT_EQ(zqp_common::base64::encode(*got), c.text);
    }
  }
}

TEST(Utf8Lossy, EachBadSequenceBecomesOneReplacement) {
  const std::string R = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xE2\x82", R},                    // truncated sequence: one replacement
      {"\xE2\x82" "A", R + "A"},
      {"\xC0\xAF", R + R},                // overlong lead bytes are never valid
      {"\xED\xA0\x80", R + R + R},        // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(utf8_lossy({reinterpret_cast<const uint8_t*>(in.data()), in.size()}), want) << in;
  }
}

TEST_F(StoredSecret, SealingUsesFreshNoncesAndTheDocumentedLayout) {
  const std::string a = encrypt_stored_str("123456789");
  const std::string b = encrypt_stored_str("123456789");
  EXPECT_NE(a, b);
  for (const auto& s : {a, b}) {
    EXPECT_EQ(s.size(), 70u);
    EXPECT_EQ(s.substr(0, 2), "00");
    auto raw = zqp_common::base64::decode(s.substr(2));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size(), 9u + 41u);
    EXPECT_EQ((*raw)[0], 0x01);
    EXPECT_EQ(decrypt_stored_str(s, "00"), (Decrypted{"123456789", true, false}));
  }
  // What another sealer writes under the same UID opens too.
  EXPECT_EQ(decrypt_stored_str(seal_with(qexa_test::UUID_A, "hello"), "00").text, "hello");
}

TEST_F(StoredSecret, LegacyZeroNonceFormOpensAndIsKept) {
  const std::string legacy = seal_with(qexa_test::UUID_A, "secret", true);
  EXPECT_EQ(zqp_common::base64::decode(legacy.substr(2))->size(), 6u + 16u);
  EXPECT_EQ(decrypt_stored_str(legacy, "00"), (Decrypted{"secret", true, false}));
  EXPECT_EQ(encrypt_or_keep_stored("secret", legacy), legacy);
  const std::string changed = encrypt_or_keep_stored("other", legacy);
  EXPECT_NE(changed, legacy);
  EXPECT_EQ(decrypt_stored_str(changed, "00").text, "other");
}

TEST_F(StoredSecret, DecryptOfValuesThatDoNotOpen) {
  const std::string three = "00" + b64("abc");
  const std::string foreign = seal_with(qexa_test::UUID_B, "elsewhere");
  const std::string sixteen = "00" + b64(std::string(16, 'x'));
  const std::string fifteen = "00" + b64(std::string(15, 'x'));
  struct Case {
    std::string text;
    Decrypted want;
  };
  const Case cases[] = {
      {"", {"", false, false}},
      {"0", {"0", false, true}},
      {"00", {"00", false, true}},
      {"clear text", {"clear text", false, true}},
      {three, {three, false, true}},        // too short to look sealed
      {fifteen, {fifteen, false, true}},
      {sixteen, {sixteen, false, false}},   // looks sealed, damaged: never re-sealed
      {foreign, {foreign, false, false}},   // sealed on another machine
      {"00" + std::string("not base64!"), {"00not base64!", false, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(decrypt_stored_str(c.text, "00"), c.want) << c.text;
  EXPECT_TRUE(decrypt_stored_str(encrypt_stored_str("x"), "01").needs_store);
}

TEST_F(StoredSecret, EncryptRules) {
  qexa_test::CaptureLog log;
  EXPECT_EQ(encrypt_stored_str(""), "");

  // Text that already looks sealed is returned as it is, with an error line.
  const std::string sealed = encrypt_stored_str("abc");
  EXPECT_EQ(encrypt_stored_str(sealed), sealed);
  EXPECT_TRUE(log.contains("Duplicate encryption!"));

  // "00" + Base64 of 3 bytes is ordinary clear text.
  const std::string short_tagged = "00" + b64("abc");
  const std::string s = encrypt_stored_str(short_tagged);
  EXPECT_NE(s, short_tagged);
  EXPECT_EQ(decrypt_stored_str(s, "00").text, short_tagged);

  // Long secrets are sealed, not dropped.
  for (size_t n : {128u, 129u, 4000u}) {
    const std::string clear(n, 'p');
    const std::string stored = encrypt_stored_str(clear);
    EXPECT_EQ(decrypt_stored_str(stored, "00"), (Decrypted{clear, true, false})) << n;
  }
}

TEST_F(StoredSecret, OpenedBytesThatAreNotUtf8GetReplacements) {
  const std::string stored = seal_with(qexa_test::UUID_A, "ok\xFF");
  EXPECT_EQ(decrypt_stored_str(stored, "00").text, "ok\xEF\xBF\xBD");
}

TEST_F(StoredSecret, HashFormLayers) {
  const std::string hash(32, '\x07');
  const std::string inner = "00" + b64(hash);
  auto hash_form = [](std::string_view inner_text) {
    auto sealed = symmetric_crypt({reinterpret_cast<const uint8_t*>(inner_text.data()), inner_text.size()}, true);
    return "01" + zqp_common::base64::encode(*sealed);
  };
  const std::string good = hash_form(inner);
  EXPECT_EQ(config::permanent_password::decrypt_hash_form(good), (Decrypted{inner, true, false}));
  auto decoded = config::permanent_password::decode_hash(good);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()), hash);

  const std::string not_hashes[] = {
      "", "0", "01", "00" + inner, "01" + b64(std::string(40, 'z')),
      hash_form("00" + b64(std::string(31, 'a'))), hash_form("plain"), hash_form("0"),
  };
  for (const auto& t : not_hashes) EXPECT_FALSE(config::permanent_password::decode_hash(t)) << t;
  EXPECT_EQ(config::permanent_password::decrypt_hash_form("01"), (Decrypted{"01", false, true}));
}

TEST_F(StoredSecret, AnotherMachineCannotOpenUnlessSealedUnderThePublicKey) {
  const std::string foreign = seal_with(qexa_test::UUID_B, "id");
  EXPECT_FALSE(decrypt_stored_str(foreign, "00").decrypted);

  // Under this installation's public key (what a machine without UID seals with) it opens.
  const auto pair = config::Config::get_key_pair();
  config::detail::wait_key_pair_saves();
  const std::string under_pk(pair.second.begin(), pair.second.end());
  EXPECT_EQ(decrypt_stored_str(seal_with(under_pk, "id"), "00").text, "id");
  // Also when the cache is cold and the pair comes from the identity file.
  {
    auto& cache = config::KEY_PAIR_CACHE();
    std::lock_guard lock(cache.mutex);
    cache.pair.reset();
  }
  EXPECT_EQ(decrypt_stored_str(seal_with(under_pk, "id", true), "00").text, "id");
}

TEST(StoredSecretWithoutUid, SealedWhileUidUnreadableOpensLater) {
  qexa_test::TempHome home;
  FakeIoreg ioreg("");
  const std::string stored = encrypt_stored_str("pin-1234");
  config::detail::wait_key_pair_saves();
  EXPECT_EQ(decrypt_stored_str(stored, "00").text, "pin-1234");

  ioreg.set(qexa_test::UUID_A);
  {
    auto& cache = config::KEY_PAIR_CACHE();
    std::lock_guard lock(cache.mutex);
    cache.pair.reset();
  }
  EXPECT_EQ(machine_uid(), std::string(qexa_test::UUID_A));
  EXPECT_EQ(decrypt_stored_str(stored, "00"), (Decrypted{"pin-1234", true, false}));
  // New values use the UID from now on.
  EXPECT_EQ(decrypt_stored_str(seal_with(qexa_test::UUID_A, "n"), "00").text, "n");
}

}  // namespace

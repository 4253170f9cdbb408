// The grant store's text: the JSON written byte for byte, the strict reader,
// the sealed stored form, and the legacy list with its verifiers.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base64.h"
#include "password_security.h"
#include "support.h"

namespace {

using namespace trusted_test;
namespace ps = zqp_common::password_security;
using td::storage::decode_grants;
using td::storage::parse_grants_json;

// Gives the 32 values without brackets, so a caller can change the count inside its own pair:
// substr(2) cuts the leading "0," and leaves 31 values, and an appended ",0" makes 33.
std::string zeros32() {
  std::string s;
  for (int i = 0; i < 32; ++i) s += i ? ",0" : "0";
  return s;
}

// Unlike zeros32 this brings its own brackets, so the result stands as a complete JSON value. It
// is the JSON form of digest_of(v), as the round-trip test below relies on.
std::string bytes32(int v) {
  std::string s;
  for (int i = 0; i < 32; ++i) s += fmt::format("{}{}", i ? "," : "", v);
  return fmt::format("[{}]", s);
}

// Seals a plaintext chosen by the test, which lets the tests store JSON that is no valid grant
// store, such as {"generation":[]}. The passed true selects encryption. The "00" goes in front
// after the Base64 step and is not part of what is encoded.
std::string sealed(std::string_view plain) {
  auto s = ps::symmetric_crypt(std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()), true);
  return "00" + zqp_common::base64::encode(*s);
}

TEST(GrantStoreText, EmptyStoreAndItsStoredLength) {
  const std::string json = td::storage::grants_json(td::Grants{});
  EXPECT_EQ(json, R"({"scope":null,"generation":[)" + zeros32() + R"(],"records":[]})");
  // 14 characters up to the comma after null, 14 for "generation":[, 63 for 32 zeros with 31
  // commas, and 15 for the rest make 106.
  EXPECT_EQ(json.size(), 106u);
  // "00" + Base64 of the JSON sealed with a version byte, a nonce and a tag.
  auto stored = td::storage::encode_grants(td::Grants{});
  ASSERT_TRUE(stored);
  // Sealing adds 41 bytes, so 147 bytes are encoded. Adding 2 before dividing rounds up to whole
  // Base64 groups: 149 / 3 = 49 groups of 4 characters, 196, and the prefix makes 198.
  EXPECT_EQ(stored->size(), 2 + (106 + 41 + 2) / 3 * 4);
  EXPECT_EQ(stored->substr(0, 2), "00");
}

TEST(GrantStoreText, RecordsRoundTripAndOriginOnlyWhenPresent) {
  td::Grants g;
  g.scope = digest_of(9);
  g.generation = digest_of(200);
  // The first record expires at 0 and the second has no expiry, so the text must keep 0 and null
  // apart. The origin is given to the second one alone, and its key must be absent from the first.
  g.records = {grant(5, 0, 1), grant(-7, std::nullopt, 2, true, digest_of(255))};
  // In the written JSON the quote, the backslash, 0x01 and the tab are escaped, while 0x7f, the
  // slash and the two UTF-8 bytes of é pass through unchanged. A writer that escaped more would
  // still round-trip but would fail the byte comparison.
  g.records[0].info.name = "Quote \" back\\slash \x01\x7f/ é\t";
  const std::string json = td::storage::grants_json(g);
  EXPECT_EQ(json, R"({"scope":)" + bytes32(9) + R"(,"generation":)" + bytes32(200) + R"(,"records":[{"verifier":)" +
                      bytes32(1) +
                      R"(,"info":{"time":5,"expires_at":0,"id":"id-1","name":"Quote \" back\\slash \u0001)"
                      "\x7f/ é\\t"
                      R"(","platform":"macOS"},"legacy":false},{"verifier":)" +
                      bytes32(2) + R"(,"info":{"time":-7,"expires_at":null,"id":"id-2","name":"name 2",)"
                      R"("platform":"macOS"},"legacy":true,"origin":)" + bytes32(255) + "}]}");
  auto stored = td::storage::encode_grants(g);
  ASSERT_TRUE(stored);
  auto back = decode_grants(*stored);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, g);
}

TEST(GrantStoreText, ReadingRules) {
  const std::string z = bytes32(0), v = bytes32(3);
  const std::string info = R"({"time":1,"expires_at":2,"id":"i","name":"n","platform":"p"})";
  // Wraps the given record texts, joined by commas if there are several, in an otherwise readable
  // store. A case that fails through this helper therefore fails because of its record or of the
  // text put after the store.
  auto store = [&](const std::string& records) {
    return R"({"scope":null,"generation":)" + z + R"(,"records":[)" + records + "]}";
  };
  // The text in rest goes straight behind the info object, so it is either empty or starts with a
  // comma.
  auto record = [&](const std::string& rest) { return R"({"verifier":)" + v + R"(,"info":)" + info + rest + "}"; };
  struct Case {
    std::string text;
    bool readable;
  } cases[] = {
      {store(record("")), true},
      {store(record(R"(,"extra":{"deep":[1,{"x":null}]})")), true},
      {R"({"records":[],"generation":)" + z + R"(,"unknown":"x"})", true},  // any order, no scope
      {"[null," + z + ",[[" + v + R"(,[1,null,"i","n","p"]]]])", true},      // array forms
      {"[null," + z + ",[[" + v + "," + info + ",true," + z + "]]]", true},
      {store(record("")) + " \t\r\n", true},
      {store(R"({"info":)" + info + R"(,"verifier":)" + v + R"(,"origin":null})"), true},
      {store(record("")) + " {}", false},  // a second value
      {store(record("")) + " x", false},
      {R"({"scope":null,"scope":null,"generation":)" + z + R"(,"records":[]})", false},
      {R"({"u":1,"u":2,"generation":)" + z + R"(,"records":[]})", false},
      {R"({"scope":null,"records":[]})", false},  // generation missing
      {R"({"scope":null,"generation":)" + z + "}", false},
      {R"({"generation":[)" + zeros32() + R"(,256],"records":[]})", false},
      {R"({"generation":[)" + zeros32().substr(2) + R"(],"records":[]})", false},  // 31 bytes
      {R"({"generation":[)" + zeros32() + R"(,0],"records":[]})", false},          // 33 bytes
      {R"({"generation":[)" + zeros32().substr(2) + R"(,-1],"records":[]})", false},
      {R"({"generation":[)" + zeros32().substr(2) + R"(,1.0],"records":[]})", false},
      {store(R"({"verifier":)" + v + "}"), false},  // info missing
      {store(R"({"verifier":)" + v + R"(,"info":{"time":1,"id":"i","name":"n"}})"), false},
      {store(R"({"verifier":)" + v + R"(,"info":{"time":1e3,"id":"i","name":"n","platform":"p"}})"), false},
      {store(R"({"verifier":)" + v + R"(,"info":{"time":1.5,"id":"i","name":"n","platform":"p"}})"), false},
      {store(R"({"verifier":)" + v + R"(,"info":{"time":9223372036854775808,"id":"i","name":"n","platform":"p"}})"), false},
      {store(R"({"verifier":)" + v + R"(,"info":{"time":"1","id":"i","name":"n","platform":"p"}})"), false},
      {store(record(R"(,"legacy":null)")), false},
      {store(record(R"(,"legacy":"true")")), false},
      {store("[" + v + "]"), false},                      // a record of one value
      {store("[" + v + "," + info + ",false,null,1]"), false},  // and of five
      {store("[" + v + R"(,[1,2,"i","n"]])"), false},     // device information of four values
      {"[null," + z + "]", false},
      {"[]", false},
      {"", false},
      {"null", false},
  };
  // A refusal has the same message whichever rule was broken, so the case's own text is printed to
  // tell which row failed.
  for (const auto& c : cases) {
    auto g = parse_grants_json(c.text);
    EXPECT_EQ(g.has_value(), c.readable) << c.text;
    if (!g) {
      EXPECT_EQ(g.error().message, "Invalid trusted-device grants");
    }
  }
  auto g = parse_grants_json(store(record("")));
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->records[0].legacy);  // "legacy" missing reads as false
  // In the array form the position decides the meaning: the null in second place is expires_at.
  // Such a record can be read, yet is_valid still refuses it, so a successful parse says nothing
  // about whether a grant may be used.
  auto nulls = parse_grants_json("[null," + z + ",[[" + v + R"(,[1,null,"i","n","p"]]]])");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->records[0].info.expires_at);
  EXPECT_FALSE(td::is_valid(nulls->records[0], 1));
}

// Decoding goes through three stages with a message for each: prefix and Base64, decryption, then
// the JSON. A bare "00" has an empty but well-formed payload and so fails at the second stage, as
// do 60 arbitrary bytes, which are more than the 41 that sealing adds.
TEST(GrantStoreText, StoredTextFailures) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"0", "Invalid encrypted trusted-device grants"},
      {"01" + sealed("{}"), "Invalid encrypted trusted-device grants"},
      {"00abc", "Invalid encrypted trusted-device grants"},
      {"00YWJj\n", "Invalid encrypted trusted-device grants"},
      {"00YWI", "Invalid encrypted trusted-device grants"},  // padding required
      {"00", "Could not decrypt trusted-device grants"},
      {"00" + zqp_common::base64::encode(std::vector<std::uint8_t>(60, 7)), "Could not decrypt trusted-device grants"},
      {sealed("{\"generation\":[]}"), "Invalid trusted-device grants"},
  };
  for (const auto& c : cases) {
    auto g = decode_grants(c.text);
    ASSERT_FALSE(g) << c.text;
    EXPECT_EQ(g.error().message, c.message) << c.text;
  }
}

// The digest input is a JSON array with fixed places, so an absent digest is written as null and
// empty texts as "" rather than left out. The quote in s" is escaped, which keeps neighbouring
// texts from running into each other.
TEST(GrantStoreText, ScopeDigestInput) {
  EXPECT_EQ(td::scope_digest_text(std::nullopt, "", "", true), R"([null,"","",true])");
  EXPECT_EQ(td::scope_digest_text(std::nullopt, "", "", true).size(), 17u);
  EXPECT_EQ(td::scope_digest_text(digest_of(1), "s\"", "otp", false), "[" + bytes32(1) + R"(,"s\"","otp",false])");
}

TEST(GrantStoreText, RecordIdsAndLegacyVerifier) {
  // Two grants with one origin are one grant, whatever their verifiers.
  EXPECT_EQ(td::record_id(grant(1, 0, 1, false, digest_of(7))), td::record_id(grant(2, 0, 2, false, digest_of(7))));
  // Without an origin the id is the hash of the verifier, so grants with different verifiers get
  // different ids.
  EXPECT_EQ(td::record_id(grant(1, 0, 1)), td::sha256(digest_of(1)));
  EXPECT_NE(td::record_id(grant(1, 0, 1)), td::record_id(grant(1, 0, 2)));

  // The time and the expiry are set here but do not appear in the verifier text, which holds the
  // hardware id, the id, the name and the platform. Changing either time leaves the verifier as it
  // is.
  td::LegacyDevice d{{1, 2}, {0, std::nullopt, "123", "a", "b"}};
  EXPECT_EQ(td::storage::legacy_verifier_text(d), R"([[1,2],"123","a","b"])");
  EXPECT_EQ(td::storage::legacy_verifier_text(d).size(), 21u);
  EXPECT_EQ(td::storage::legacy_verifier(d), td::sha256(std::string_view(R"([[1,2],"123","a","b"])")));
  // An empty hardware id yields no verifier at all instead of the hash of a text with an empty
  // list.
  d.hwid.clear();
  EXPECT_FALSE(td::storage::legacy_verifier(d));
}

TEST(GrantStoreText, LegacyList) {
  // The missing expires_at and the unknown key "other" are both accepted, whereas a missing hwid
  // is refused in a case below.
  const std::string device = R"({"hwid":[1,2],"time":5,"id":"i","name":"n","platform":"p","other":1})";
  struct Case {
    std::string text;
    std::string message;  // empty: readable
  } cases[] = {
      {sealed("[" + device + R"(,{"hwid":[],"time":6,"expires_at":null,"id":"","name":"","platform":""}])"), ""},
      {sealed("[]"), ""},
      {"[" + device + "]", "Could not decrypt legacy trusted devices"},  // plain JSON
      {"00notbase64", "Could not decrypt legacy trusted devices"},
      {sealed(R"([[[1,2],5,null,"i","n","p"]])"), "Invalid legacy trusted devices"},  // array form of a device
      {sealed(device), "Invalid legacy trusted devices"},  // top-level object
      {sealed(R"([{"time":5,"id":"i","name":"n","platform":"p"}])"), "Invalid legacy trusted devices"},
      {sealed("[" + device + "] 1"), "Invalid legacy trusted devices"},
  };
  // Text that is not sealed counts as a decryption failure, even when it is readable JSON. The
  // "Invalid" message is kept for text that was opened and then broke the list's rules.
  for (const auto& c : cases) {
    auto list = td::storage::decode_legacy_devices(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(list) << c.text << ": " << list.error().message;
    } else {
      ASSERT_FALSE(list) << c.text;
      EXPECT_EQ(list.error().message, c.message) << c.text;
    }
  }
  auto list = td::storage::decode_legacy_devices(cases[0].text);
  // The device with the empty hwid stays in the list, although legacy_verifier gives nothing for
  // such a device.
  ASSERT_TRUE(list && list->size() == 2);
  EXPECT_EQ((*list)[0], (td::LegacyDevice{{1, 2}, {5, std::nullopt, "i", "n", "p"}}));
}

}  // namespace

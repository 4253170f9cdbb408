// Signed update metadata: every signature and metadata message, the strict
// reader's rules, and the choice of the one artifact of this machine.
#include <functional>

#include <gtest/gtest.h>

#include "update_signing.h"
#include "updater/update_metadata.h"

namespace {

using namespace libkelvoran::updater;
using namespace update_test;

// Ends in a slash because file names are appended directly. The tag is part of it, so a URL from
// release v1.5.6 falls outside.
const std::string PREFIX = "https://github.com/kelvoran/kelvoran/releases/download/v1.5.5/";
const std::string SHA = std::string(64, 'a');

// Filled by position, so the order must follow the struct. The version has no "v" while the
// release id has one, and the two are checked separately.
MetadataExpectations expectations() {
  return {"1.5.5", "v1.5.5", "macos", "aarch64", "dmg", "kelvoran", {builtin_update_key().value()}, PREFIX};
}

// The base that the cases below spoil, mostly one field at a time. Platform, architecture and
// format are left at the Artifact defaults, which have to match expectations() for the good case
// to pass.
Artifact mac_artifact() {
  Artifact a;
  a.file_name = "Kelvoran-1.5.5.dmg";
  a.url = PREFIX + a.file_name;
  a.sha256 = SHA;
  a.size = 1234;
  return a;
}

std::string good_metadata() { return metadata_json("v1.5.5", "1.5.5", artifact_json(mac_artifact())); }

TEST(UpdateMetadata, AcceptsSignedMetadata) {
  const auto meta = good_metadata();
  // The signature covers the exact bytes of the text, so the same string has to be signed and
  // verified.
  auto got = verify_update_metadata(meta, signature_json(sign_base64(meta)), expectations());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->version, "1.5.5");
  EXPECT_EQ(got->url, PREFIX + "Kelvoran-1.5.5.dmg");
  EXPECT_EQ(got->file_name, "Kelvoran-1.5.5.dmg");
  EXPECT_EQ(got->sha256, SHA);
  EXPECT_EQ(got->size, 1234u);
}

// Each case: the metadata text and signature sidecar it is checked with,
// and the message that must come (empty: accepted).
TEST(UpdateMetadata, MessageTable) {
  struct Case {
    std::string name;
    std::string metadata;
    std::function<std::string(const std::string& meta)> signature;  // from the metadata
    std::string want;
  };
  // Signs whatever text it is given. Rows with wrong metadata use it so that the signature holds
  // and the message comes from a check of the contents.
  const auto signed_by = [](const std::string& meta) { return signature_json(sign_base64(meta)); };
  // Joins the entries with commas; an empty list gives an empty string and so metadata without
  // artifacts.
  const auto with_artifacts = [](std::vector<Artifact> list) {
    std::string joined;
    for (const auto& a : list) {
      if (!joined.empty()) joined += ',';
      joined += artifact_json(a);
    }
    return metadata_json("v1.5.5", "1.5.5", joined);
  };
  auto other_arch = mac_artifact();
  other_arch.arch = "x86_64";
  auto slash_name = mac_artifact();
  // An entry for another platform would not be chosen anyway. Listed next to a good one, it shows
  // that names are checked in every entry, not just in the matching one.
  slash_name.platform = "windows";
  slash_name.file_name = "a/b.exe";
  auto other_release = mac_artifact();
  other_release.url = "https://github.com/kelvoran/kelvoran/releases/download/v1.5.6/" + other_release.file_name;
  auto with_query = other_release;
  // Built on other_release, so this URL has two faults: wrong release and a query. The message
  // expected for it is the one about the query, which fixes the order of the two checks.
  with_query.url += "?x";
  auto upper_sha = mac_artifact();
  // Upper-case hex digits are accepted; only the length of 63 in the next artifact is an error.
  upper_sha.sha256 = std::string(64, 'F');
  auto short_sha = mac_artifact();
  short_sha.sha256 = std::string(63, 'a');
  auto bad_name = mac_artifact();
  // The URL still ends in the old name and so no longer fits either, but the file name message is
  // the one that must come.
  bad_name.file_name = "..";
  const std::string good = good_metadata();
  const std::string sig = sign_base64(good);
  // The 64 signature bytes in the URL-safe alphabet without padding.
  std::string url_safe = sig;
  for (auto& ch : url_safe) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  // 64 bytes are 512 bits, which takes 86 base64 characters; the two cut off here are the "=="
  // padding.
  url_safe.resize(86);
  const auto bytes_of = [](std::string_view b64) { return *zqp_common::base64::decode(b64); };
  const auto encode_bytes = [](std::vector<std::uint8_t> b) { return zqp_common::base64::encode(b); };
  auto high = bytes_of(sig);
  // The second half of an Ed25519 signature is a little-endian number below about 2^252. This sets
  // bit 253 of it, in the last byte, which no valid signature has. The row also names an unknown
  // key, so the bytes must be checked before the key is looked up.
  high[63] |= 0x20;
  // This copy and the next are encoded again as proper base64, so they pass the decoder and fail
  // on their length of 63 and 65 bytes.
  auto short_sig = bytes_of(sig);
  short_sig.pop_back();
  auto long_sig = bytes_of(sig);
  long_sig.push_back(0);
  std::string flipped = good;
  // Turns 1234 into 2234: still well-formed JSON with a plausible size, so only the signature made
  // for the unchanged text can tell.
  flipped[flipped.find("1234")] = '2';
  // The sidecar may be an object or an array of the same values in order, but duplicate members
  // and trailing bytes are refused. The metadata may have members the reader does not know: that
  // row cuts off the closing brace and adds one more member before closing it again. The schema
  // row changes the first ":1," in the text. Where an entry has more than one fault, the message
  // also fixes which check runs first.
  const std::vector<Case> cases = {
      {"good", good, signed_by, ""},
      {"bad signature JSON", good, [](auto&) { return std::string("{"); }, "invalid update signature JSON"},
      {"missing member", good, [&](auto&) { return R"({"schema_version":1,"algorithm":"ed25519","key_id":"k"})"; },
       "invalid update signature JSON"},
      {"duplicate member", good,
       [&](auto&) { return R"({"schema_version":1,"schema_version":1,"algorithm":"ed25519","key_id":"k","signature":"x"})"; },
       "invalid update signature JSON"},
      {"array form", good,
       [&](auto&) { return R"([1,"ed25519","4995-lp56120-wxft",")" + sig + R"("])"; }, ""},
      {"trailing bytes", good, [&](auto& m) { return signed_by(m) + " x"; }, "invalid update signature JSON"},
      {"schema 2", good,
       [&](auto&) { return R"({"schema_version":2,"algorithm":"ed25519","key_id":"4995-lp56120-wxft","signature":")" + sig + R"("})"; },
       "unsupported update signature schema version"},
      {"other algorithm", good,
       [&](auto&) { return R"({"schema_version":1,"algorithm":"ed448","key_id":"4995-lp56120-wxft","signature":")" + sig + R"("})"; },
       "unsupported update signature algorithm"},
      {"url-safe alphabet", good, [&](auto&) { return signature_json(url_safe); }, "invalid update signature base64"},
      {"white space", good, [&](auto&) { return signature_json(" " + sig); }, "invalid update signature base64"},
      {"63 bytes", good, [&](auto&) { return signature_json(encode_bytes(short_sig)); },
       "invalid update signature length or encoding"},
      {"65 bytes", good, [&](auto&) { return signature_json(encode_bytes(long_sig)); },
       "invalid update signature length or encoding"},
      {"high bits", good, [&](auto&) { return signature_json(encode_bytes(high), "unknown"); },
       "invalid update signature bytes"},
      {"unknown key", good, [&](auto&) { return signature_json(sig, "other-key"); }, "unsupported update signature key"},
      {"flipped byte", flipped, [&](auto&) { return signature_json(sig); }, "invalid update metadata signature"},
      {"added white space", good + " ", [&](auto&) { return signature_json(sig); }, "invalid update metadata signature"},
      {"signed non-JSON", "nope", signed_by, "invalid update metadata JSON"},
      {"missing published_at",
       R"({"schema_version":1,"app":"kelvoran","package_id":"kelvoran","version":"1.5.5","release_id":"v1.5.5","signature_key_id":"4995-lp56120-wxft","artifacts":[]})",
       signed_by, "invalid update metadata JSON"},
      {"unknown members", good.substr(0, good.size() - 1) + R"(,"extra":{"a":[1]}})", signed_by, ""},
      {"metadata schema 2", [&] { auto m = good; m.replace(m.find(":1,"), 3, ":2,"); return m; }(), signed_by,
       "unsupported update metadata schema version"},
      {"key id mismatch", metadata_json("v1.5.5", "1.5.5", artifact_json(mac_artifact()), "other"), signed_by,
       "update metadata signature key id mismatch"},
      {"app mismatch", [&] { auto m = good; m.replace(m.find("\"app\":\"kelvoran\""), 16, "\"app\":\"other\""); return m; }(),
       signed_by, "update metadata app mismatch"},
      {"package mismatch",
       [&] { auto m = good; m.replace(m.find("\"package_id\":\"kelvoran\""), 23, "\"package_id\":\"x\""); return m; }(),
       signed_by, "update metadata package id is not allowed"},
      {"version with v", metadata_json("v1.5.5", "v1.5.5", artifact_json(mac_artifact())), signed_by,
       "update metadata version mismatch"},
      {"release mismatch", metadata_json("v1.5.6", "1.5.5", artifact_json(mac_artifact())), signed_by,
       "update metadata release id mismatch"},
      {"slash in another platform's name", with_artifacts({mac_artifact(), slash_name}), signed_by,
       "invalid update artifact file name"},
      {"dot-dot name", with_artifacts({bad_name}), signed_by, "invalid update artifact file name"},
      {"two matches", with_artifacts({mac_artifact(), mac_artifact()}), signed_by,
       "multiple matching update artifacts found"},
      {"only another arch", with_artifacts({other_arch}), signed_by, "matching update artifact not found"},
      {"no artifacts", with_artifacts({}), signed_by, "matching update artifact not found"},
      {"upper-case digest", with_artifacts({upper_sha}), signed_by, ""},
      {"63-digit digest", with_artifacts({short_sha}), signed_by, "invalid update artifact sha256"},
      {"other release", with_artifacts({other_release}), signed_by,
       "update artifact URL is outside expected release prefix"},
      {"query first", with_artifacts({with_query}), signed_by,
       "update artifact URL must not contain query or fragment"},
  };
  for (const auto& c : cases) {
    // The signature is made from the row's own text; rows that need a mismatch ignore the argument
    // and return a fixed one.
    auto got = verify_update_metadata(c.metadata, c.signature(c.metadata), expectations());
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << (got ? "" : got.error().message);
    } else {
      // Has to stop here when a row is wrongly accepted, because the next line reads the error.
      ASSERT_FALSE(got) << c.name;
      // Compares only the beginning, as a message may go on with details.
      EXPECT_TRUE(got.error().message.starts_with(c.want)) << c.name << ": " << got.error().message;
    }
  }
}

TEST(UpdateMetadata, ArtifactUrlChecks) {
  struct Case {
    std::string url, file_name, want;
  };
  // A bare "#" with nothing after it already counts as a fragment. The http row differs from a
  // good URL in its scheme only. "b.dmg" lies under the prefix but is not the stated file name, so
  // the prefix alone is not enough: the name has to follow it.
  const std::vector<Case> cases = {
      {PREFIX + "a.dmg", "a.dmg", ""},
      {"not a url", "a.dmg", "invalid update artifact URL"},
      {PREFIX + "a.dmg#", "a.dmg", "update artifact URL must not contain query or fragment"},
      {"http://github.com/kelvoran/kelvoran/releases/download/v1.5.5/a.dmg", "a.dmg",
       "update artifact URL is outside expected release prefix"},
      {PREFIX + "b.dmg", "a.dmg", "update artifact URL is outside expected release prefix"},
  };
  for (const auto& c : cases) {
    UpdateArtifact a{"macos", "aarch64", "dmg", c.url, c.file_name, 1, SHA};
    // Calls the artifact check directly, so these rows need neither a signature nor metadata
    // around them.
    auto got = verify_update_artifact(a, PREFIX);
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.url;
    } else {
      ASSERT_FALSE(got) << c.url;
      EXPECT_TRUE(got.error().message.starts_with(c.want)) << c.url << ": " << got.error().message;
    }
  }
}

}  // namespace

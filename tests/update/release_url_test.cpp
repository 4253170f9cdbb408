// Release URLs, display versions, version numbers and plain file names: the
// rules a release must pass before anything of it is fetched.
#include <gtest/gtest.h>

#include "common/release_url.h"

namespace {

using namespace libkelvoran;

const std::string TAG = "https://github.com/kelvoran/kelvoran/releases/tag/";

TEST(ReleaseUrl, ValidationTable) {
  struct Case {
    std::string url;
    std::string want;  // the release id, or the message without the URL
  };
  const std::string not_github = "Update URL is not a GitHub HTTPS release URL: ";
  const std::string creds = "Update URL must not contain credentials or an explicit port: ";
  const std::string query = "Update URL must not contain query or fragment: ";
  const std::string shape = "Update URL is not a Kelvoran release tag URL: ";
  const std::string no_id = "Update URL has no release id: ";
  const std::vector<Case> cases = {
      {TAG + "v1.5.4", "v1.5.4"},
      {TAG + "v1.5.4/", "v1.5.4"},
      {"HTTPS://GitHub.COM/kelvoran/kelvoran/releases/tag/v1.5.4", "v1.5.4"},
      {"https://github.com/kelvoran/kelvoran/releases/x/../tag/v2.0.0", "v2.0.0"},
      {TAG + "v1.5.4//", shape},
      {"https://github.com/kelvoran/kelvoran/Releases/tag/v1.5.4", shape},
      {"https://github.com/kelvoran/kelvoran/releases/Tag/v1.5.4", shape},
      {"https://github.com/kelvoran/kelvoran/releases/download/v1.5.4/app.dmg", shape},
      {"https://github.com/other/kelvoran/releases/tag/v1.5.4", shape},
      {"https://github.com:443/kelvoran/kelvoran/releases/tag/v1.5.4", creds},
      {"https://github.com:8443/kelvoran/kelvoran/releases/tag/v1.5.4", creds},
      {"https://user@github.com/kelvoran/kelvoran/releases/tag/v1.5.4", creds},
      {"https://user:pw@github.com/kelvoran/kelvoran/releases/tag/v1.5.4", creds},
      {"http://github.com/kelvoran/kelvoran/releases/tag/v1.5.4", not_github},
      {"https://example.com/kelvoran/kelvoran/releases/tag/v1.5.4", not_github},
      {"https://github.com.evil/kelvoran/kelvoran/releases/tag/v1.5.4", not_github},
      {TAG + "v1.5.4?", query},
      {TAG + "v1.5.4#", query},
      {TAG + "v1.5.4?x=1", query},
      {TAG + "v1%201.5", no_id},
      {TAG + "v1 1.5", no_id},
      {TAG + "v1\\x", shape},
  };
  for (const auto& c : cases) {
    auto got = common::validate_release_url(c.url);
    if (c.want.ends_with(": ")) {
      ASSERT_FALSE(got) << c.url;
      EXPECT_EQ(got.error().message, c.want + c.url) << c.url;
    } else {
      ASSERT_TRUE(got) << c.url << ": " << got.error().message;
      EXPECT_EQ(*got, c.want);
    }
  }
  EXPECT_FALSE(common::validate_release_url("not a url"));
}

TEST(ReleaseUrl, DisplayVersionTable) {
  const std::string unstable = "Release id is not a stable display version: ";
  const std::string invalid = "Release id has invalid display version: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"v1.5.4", "1.5.4"},       {"1.5.4", "1.5.4"},        {"v65535.0.1", "65535.0.1"}, {"v01.2.3", "01.2.3"},
      {"v1.2", unstable},        {"v1.2.3-beta", unstable}, {"V1.2.3", unstable},        {"1.2.65536", unstable},
      {"v1..3", unstable},       {"v1.2.3.4", unstable},    {"v+1.2.3", unstable},       {"v-1.2.3", unstable},
      {"", unstable},            {"v0.0.0", invalid},       {"v0.0.1", "0.0.1"},
  };
  for (const auto& [id, want] : cases) {
    auto got = common::release_display_version(id);
    if (want.ends_with(": ")) {
      ASSERT_FALSE(got) << id;
      EXPECT_EQ(got.error().message, want + id);
    } else {
      ASSERT_TRUE(got) << id;
      EXPECT_EQ(*got, want);
    }
  }
}

TEST(ReleaseUrl, VersionNumbers) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"1.5.4", 1005040}, {"1.5.4-2", 1005042}, {"1.5.10", 1005100}, {"0.0.1", 10},
      {"0.0.0", 0},       {"1.x.3", 1000030},   {"1.5.5", 1005050},  {"2", 20},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(version_number(text), want) << text;
  EXPECT_GT(version_number("1.5.5"), version_number("1.5.4"));
  EXPECT_GT(version_number("1.5.10"), version_number("1.5.9"));
}

TEST(ReleaseUrl, VersionOrder) {
  // Parts of 100 or more outweigh no higher part.
  const std::vector<std::pair<std::string, std::string>> older_newer = {
      {"1.4.200", "1.5.4"}, {"0.999.999", "1.5.4"}, {"1.5.100", "1.6.0"}, {"1.5.4", "1.5.100"},
      {"1.99.99", "2.0.0"}, {"1.5.4", "1.5.4-1"},   {"1.5.4-9", "1.5.5"}, {"1.4.65535", "1.5.0"},
  };
  for (const auto& [older, newer] : older_newer) {
    EXPECT_TRUE(compare_versions(older, newer) < 0) << older << " < " << newer;
    EXPECT_TRUE(compare_versions(newer, older) > 0) << newer << " > " << older;
  }
  EXPECT_TRUE(compare_versions("1.5.4", "1.5.4") == 0);
  EXPECT_TRUE(compare_versions("01.5.4", "1.5.4") == 0);
  // Below 100 (the build below 10) it orders as the formula does.
  const std::vector<std::string> small = {"0.0.1", "0.0.2", "0.1.0", "1.0", "1.5.4", "1.5.4-2", "1.5.10",
                                          "1.x.3", "2",     "2.0.0", "99.99.99", "7.3.9-9"};
  for (const auto& a : small) {
    for (const auto& b : small) {
      EXPECT_TRUE(compare_versions(a, b) == (version_number(a) <=> version_number(b))) << a << " vs " << b;
    }
  }
}

TEST(ReleaseUrl, PlainFileNames) {
  for (const auto* name : {"", ".", "..", "a/b", "a\\b", "c:x"}) {
    EXPECT_FALSE(updater::download::is_plain_file_name(name)) << name;
  }
  for (const auto* name : {"..dmg", "x.dmg", "Kelvoran-1.5.5.dmg"}) {
    EXPECT_TRUE(updater::download::is_plain_file_name(name)) << name;
  }
}

}  // namespace

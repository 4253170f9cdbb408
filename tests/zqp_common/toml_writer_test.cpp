#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "config/toml_writer.h"

namespace zqp_common::config {
namespace {

TEST(TomlWriter, PlainValuesInOrderThenTables) {
  TomlTable options;
  options.add("allow-websocket", "Y").add("b", "2");
  TomlTable socks;
  socks.add("proxy", "h:1").add("username", "").add("password", "");
  TomlTable root;
  root.add("rendezvous_server", "rs:21116")
      .add("options", options)
      .add("nat_type", int64_t{2})
      .add("socks", socks)
      .add("serial", int64_t{0})
      .add("flag", true)
      .add("ratio", 1.0)
      .add("list", TomlArray{"a", int64_t{-3}});
  EXPECT_EQ(to_toml(root).value(),
            "rendezvous_server = \"rs:21116\"\n"
            "nat_type = 2\n"
            "serial = 0\n"
            "flag = true\n"
            "ratio = 1.0\n"
            "list = [\"a\", -3]\n"
            "\n[options]\n"
            "allow-websocket = \"Y\"\n"
            "b = \"2\"\n"
            "\n[socks]\n"
            "proxy = \"h:1\"\n"
            "username = \"\"\n"
            "password = \"\"\n");
}

TEST(TomlWriter, KeysQuotedUnlessBare) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain-key_1", "plain-key_1"}, {"", "\"\""},           {"a.b", "\"a.b\""},
      {"with space", "\"with space\""}, {"q\"uote", "\"q\\\"uote\""}, {"new\nline", "\"new\\nline\""},
      {"é", "\"é\""},                   {"a=b", "\"a=b\""},        {"[x]", "\"[x]\""},
  };
  for (const auto& [key, written] : cases) EXPECT_EQ(toml_key(key), written) << key;
}

TEST(TomlWriter, StringsEscaped) {
  EXPECT_EQ(toml_string("a\"b\\c\td\x01\x7f").value(), "\"a\\\"b\\\\c\\td\\u0001\\u007F\"");
  EXPECT_FALSE(toml_string("\xff"));
}

TEST(TomlWriter, NestedTablesAndEmptyTable) {
  TomlTable inner;
  inner.add("z", int64_t{1});
  TomlTable mid;
  mid.add("v", "x").add("in ner", inner);
  TomlTable root;
  root.add("mid", mid).add("empty", TomlTable{});
  EXPECT_EQ(to_toml(root).value(), "[mid]\nv = \"x\"\n\n[mid.\"in ner\"]\nz = 1\n\n[empty]\n");
}

TEST(TomlWriter, FloatsRoundTrip) {
  for (double d : {0.0, -0.5, 1e300, 1e-300, 123456789.125, 3.0}) {
    TomlTable t;
    t.add("f", d);
    auto parsed = toml::parse(to_toml(t).value());
    EXPECT_EQ(parsed["f"].value<double>(), d);
  }
}

// Hostile keys and values read back exactly as written.
TEST(TomlWriter, RoundTripThroughParser) {
  const std::vector<std::string> keys = {"a", "x y", "a.b.c", "\"", "\\", "#", "=", "\t", "[t]", "ünï", "'", "\x7f", "-"};
  TomlTable options;
  for (const auto& k : keys) options.add(k, "v" + k + "\n\"\\");
  TomlTable root;
  root.add("id", "x\ny").add("options", options);
  const std::string text = to_toml(root).value();
  toml::table parsed = toml::parse(text);
  EXPECT_EQ(parsed["id"].value<std::string>(), "x\ny");
  const auto* opts = parsed["options"].as_table();
  ASSERT_NE(opts, nullptr);
  EXPECT_EQ(opts->size(), keys.size());
  for (const auto& k : keys) EXPECT_EQ((*opts)[k].value<std::string>(), "v" + k + "\n\"\\") << k;
}

}  // namespace
}  // namespace zqp_common::config

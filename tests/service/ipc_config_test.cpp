// Configuration messages: the two records in object and array form with
// their forgiving fields and the incomplete mark, TOML values in JSON, and
// the SOCKS proxy record.
#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/data.h"
#include "ipc/toml_value_json.h"

namespace ipc = libkelvoran::ipc;
namespace data = libkelvoran::ipc::data;
namespace json = libkelvoran::ipc::json;
using ipc::Data;
using zqp_common::config::TomlTable;
using zqp_common::config::TomlValue;

namespace {

// The SyncConfig read from `c` (the content text); nullopt with the error
// in `err` when the message fails.
std::optional<data::SyncConfig> sync(const std::string& c, std::string* err = nullptr) {
  auto d = Data::read_json(R"({"t":"SyncConfig","c":)" + c + "}");
  if (!d) {
    if (err) *err = d.error().message;
    return std::nullopt;
  }
  return *d->get<data::SyncConfig>();
}

const char* kFullConfig =
    R"({"enc_id":"e","password":"p","salt":"s","key_pair":[[1],[2]],"key_confirmed":true,"keys_confirmed":{}})";
const char* kFullConfig2 =
    R"({"rendezvous_server":"r","nat_type":1,"serial":2,"unlock_pin":"","socks":null,"options":{"a":"b"}})";

std::string pair_with_config(const std::string& config) { return "[" + config + "," + kFullConfig2 + "]"; }
std::string pair_with_config2(const std::string& config2) { return std::string("[") + kFullConfig + "," + config2 + "]"; }

TEST(IpcConfigMessages, RecordsAreWrittenByteExact) {
  ipc::Config c;
  c.password = "pw";
  c.key_pair = {{1, 2}, {3}};
  c.keys_confirmed = {{"a", true}};
  ipc::Config2 c2;
  c2.nat_type = -1;
  c2.options = {{"k", "v"}};
  const std::string text = *Data(data::SyncConfig{json::Box<ipc::ConfigPair>(ipc::ConfigPair{c, c2})}).write_json();
  EXPECT_EQ(text,
            R"({"t":"SyncConfig","c":[{"enc_id":"","password":"pw","salt":"","key_pair":[[1,2],[3]],)"
            R"("key_confirmed":false,"keys_confirmed":{"a":true}},{"rendezvous_server":"","nat_type":-1,"serial":0,)"
            R"("unlock_pin":"","socks":null,"options":{"k":"v"}}]})");
  auto back = Data::read_json(text);
  ASSERT_TRUE(back);
  const auto* s = back->get<data::SyncConfig>();
  EXPECT_FALSE(s->incomplete);
  EXPECT_EQ(s->value->first, c);
  EXPECT_EQ(s->value->second, c2);
}

TEST(IpcConfigMessages, ForgivingFieldsAndTheIncompleteMark) {
  struct Case {
    std::string content;
    const char* error;  // "" = reads
    bool incomplete;
    std::function<void(const ipc::ConfigPair&)> check;
  };
  const Case cases[] = {
      {pair_with_config(kFullConfig), "", false, nullptr},
      // A malformed push reads, but must not be stored.
      {"[{},{}]", "", true,
       [](const ipc::ConfigPair& p) {
         EXPECT_EQ(p.first, ipc::Config{});
         EXPECT_EQ(p.second, ipc::Config2{});
       }},
      {"[[],[]]", "", true, nullptr},
      {pair_with_config2(R"(["rs",3,4])"), "", true,
       [](const ipc::ConfigPair& p) {
         EXPECT_EQ(p.second.rendezvous_server, "rs");
         EXPECT_EQ(p.second.nat_type, 3);
         EXPECT_EQ(p.second.serial, 4);
         EXPECT_TRUE(p.second.options.empty());
       }},
      {pair_with_config(R"({"id":5,"enc_id":"e","password":"p","salt":"s","key_pair":[[],[]],"key_confirmed":true,"keys_confirmed":{}})"),
       "", true,
       [](const ipc::ConfigPair& p) {
         EXPECT_EQ(p.first.id, "");
         EXPECT_EQ(p.first.password, "p");
         EXPECT_TRUE(p.first.key_confirmed);
       }},
      {pair_with_config(R"({"id":[1],"enc_id":"e"})"), "expected `,` or `}` at line 1 column 29", false, nullptr},
      {pair_with_config(R"({"id":"a","id":"b"})"), "duplicate field `id` at line 1 column 38", false, nullptr},
      {pair_with_config(R"({"id":5,"id":"b"})"), "duplicate field `id` at line 1 column 36", false, nullptr},
      {pair_with_config(R"({"view_only":{"x":[1,{"y":null}]},"enc_id":"e","password":"p","salt":"s","key_pair":[[],[]],"key_confirmed":false,"keys_confirmed":{}})"),
       "", false, nullptr},
      {pair_with_config2(R"({"rendezvous_server":"r","nat_type":2147483648,"serial":1.5,"unlock_pin":"","socks":null,"options":{}})"),
       "", true,
       [](const ipc::ConfigPair& p) {
         EXPECT_EQ(p.second.nat_type, 0);
         EXPECT_EQ(p.second.serial, 0);
       }},
      {pair_with_config2(R"({"rendezvous_server":"r","nat_type":1,"serial":2,"unlock_pin":"","socks":"x","options":{}})"),
       "invalid type: string \"x\", expected struct Socks5Server at line 1 column 202", false, nullptr},
      {pair_with_config2(R"({"rendezvous_server":"r","nat_type":1,"serial":2,"unlock_pin":"","trusted_devices_v2":null,"socks":null,"options":{}})"),
       "", false, [](const ipc::ConfigPair& p) { EXPECT_FALSE(p.second.trusted_devices_v2); }},
      {pair_with_config2(R"({"rendezvous_server":"r","nat_type":1,"serial":2,"unlock_pin":"","socks":null,"options":{"k":"1","k":"2"}})"),
       "", false, [](const ipc::ConfigPair& p) { EXPECT_EQ(p.second.options.at("k"), "2"); }},
      // A proxy record missing a text or holding one that is not a string
      // would wipe the stored proxy or its credentials.
      {pair_with_config2(R"({"rendezvous_server":"r","nat_type":1,"serial":2,"unlock_pin":"","socks":{"proxy":"p","username":"u","password":"w"},"options":{}})"),
       "", false, [](const ipc::ConfigPair& p) { EXPECT_EQ(p.second.socks, (ipc::Socks5Server{"p", "u", "w"})); }},
      {pair_with_config2(R"({"rendezvous_server":"r","nat_type":1,"serial":2,"unlock_pin":"","socks":{"proxy":1,"username":"u","password":"w"},"options":{}})"),
       "", true, nullptr},
      {pair_with_config2(R"({"rendezvous_server":"r","nat_type":1,"serial":2,"unlock_pin":"","socks":{},"options":{}})"),
       "", true, nullptr},
      {pair_with_config2(R"({"rendezvous_server":"r","nat_type":1,"serial":2,"unlock_pin":"","socks":{"proxy":"p","username":"u","password":5},"options":{}})"),
       "", true, nullptr},
      {pair_with_config2(R"({"rendezvous_server":"r","nat_type":1,"serial":2,"unlock_pin":"","socks":["p","u"],"options":{}})"),
       "", true, nullptr},
      {pair_with_config2(R"({"rendezvous_server":"r","nat_type":1,"serial":2,"unlock_pin":"","socks":["p","u","w"],"options":{}})"),
       "", false, nullptr},
      // A value failing inside a map: the map closes when nothing but its
      // closing brace follows; otherwise the record fails.
      {pair_with_config2(R"({"rendezvous_server":"r","nat_type":1,"serial":2,"unlock_pin":"","socks":null,"options":{"a":"b","c":1}})"),
       "", true, [](const ipc::ConfigPair& p) { EXPECT_TRUE(p.second.options.empty()); }},
      {pair_with_config2(R"({"options":{"a":"b","c":1,"d":"e"}})"), "expected `,` or `}` at line 1 column 151", false, nullptr},
      {pair_with_config2(R"({"options":{"a":[1]}})"), "expected `,` or `}` at line 1 column 142", false, nullptr},
      {pair_with_config(R"({"key_pair":[[1,2],[3,256]]})"), "", true,
       [](const ipc::ConfigPair& p) { EXPECT_EQ(p.first.key_pair, zqp_common::config::KeyPair{}); }},
      {pair_with_config(R"({"key_pair":[[1,2],[3,256}]})"), "expected `,` or `]` at line 1 column 48", false, nullptr},
      {pair_with_config(R"({"key_pair":[[1,2],[3,256],[4]]})"), "expected `,` or `]` at line 1 column 49", false, nullptr},
      {pair_with_config(R"({"key_pair":{"a":1}})"), "expected `,` or `}` at line 1 column 35", false, nullptr},
      // Broken JSON is never forgiven.
      {pair_with_config2(R"({"trusted_devices":,"options":{}})"), "expected value at line 1 column 145", false, nullptr},
      {pair_with_config2(R"({"nat_type":1e400})"), "number out of range at line 1 column 143", false, nullptr},
      {"[" + std::string(kFullConfig) + "]", "invalid length 1, expected a tuple of size 2 at line 1 column 126", false, nullptr},
      {"5", "invalid type: integer `5`, expected a tuple of size 2 at line 1 column 23", false, nullptr},
      {"[5,{}]", "invalid type: integer `5`, expected struct Config at line 1 column 24", false, nullptr},
  };
  for (const auto& c : cases) {
    std::string err;
    auto s = sync(c.content, &err);
    if (*c.error) {
      EXPECT_FALSE(s) << c.content;
      EXPECT_EQ(err, c.error) << c.content;
      continue;
    }
    ASSERT_TRUE(s) << c.content << ": " << err;
    ASSERT_TRUE(s->value) << c.content;
    EXPECT_EQ(s->incomplete, c.incomplete) << c.content;
    if (c.check) c.check(*s->value);
  }
  auto request = sync("null");
  ASSERT_TRUE(request);
  EXPECT_FALSE(request->value);
  EXPECT_FALSE(request->incomplete);
}

TEST(IpcConfigMessages, TomlValuesInJson) {
  TomlTable inner;
  inner.add("z", std::int64_t{1});
  TomlTable root;
  root.add("c", "text");
  root.add("b", TomlValue(inner));
  root.add("a", TomlValue(zqp_common::config::TomlArray{TomlValue(inner)}));
  root.add("d", 1.0);
  TomlTable when;
  when.add(std::string(json::TOML_DATETIME_KEY), "1979-05-27T07:32:00.500000000Z");
  root.add("e", TomlValue(when));
  json::Writer w;
  json::write_toml_value(w, TomlValue(root));
  EXPECT_EQ(w.text(),
            R"({"c":"text","d":1.0,"e":{"$__toml_private_datetime":"1979-05-27T07:32:00.5Z"},"a":[{"z":1}],"b":{"z":1}})");

  struct Case {
    const char* text;
    const char* error;    // "" = reads
    const char* rewrite;  // written back, when it reads
  };
  const Case cases[] = {
      {R"("devices")", "", R"("devices")"},
      {"9223372036854775807", "", "9223372036854775807"},
      {"9223372036854775808", "u64 value was too large at line 1 column 19", nullptr},
      {"18446744073709551616", "", "1.8446744073709552e19"},
      {"-0", "", "-0.0"},
      {"1.0", "", "1.0"},
      {"1e2", "", "100.0"},
      {R"({"b":1,"a":[true,"x",{}]})", "", R"({"b":1,"a":[true,"x",{}]})"},
      {R"({"$__toml_private_datetime":"1979-05-27 07:32:00"})", "", R"({"$__toml_private_datetime":"1979-05-27T07:32:00"})"},
      {R"({"$__toml_private_datetime":"07:32:00.123"})", "", R"({"$__toml_private_datetime":"07:32:00.123"})"},
      {R"({"$__toml_private_datetime":"1979-05-27T00:32:00-07:00"})", "", R"({"$__toml_private_datetime":"1979-05-27T00:32:00-07:00"})"},
      {R"({"$__toml_private_datetime":5})", "invalid type: integer `5`, expected string containing a datetime at line 1 column 29", nullptr},
      {R"({"$__toml_private_datetime":"1979-02-30"})", "failed to parse datetime at line 1 column 40", nullptr},
      {R"({"$__toml_private_datetime":"1979-05-27","x":1})", "trailing comma at line 1 column 41", nullptr},
      // Beside other members the marker key is refused: such a table could
      // never be written back.
      {R"({"a":1,"$__toml_private_datetime":"x"})", "the date-time marker key must be the only member of its object at line 1 column 34", nullptr},
      {R"({"a":{"b":[{"c":1,"$__toml_private_datetime":"1979-05-27"}]}})", "the date-time marker key must be the only member of its object at line 1 column 45", nullptr},
      {R"({"k":1,"k":2})", "duplicate key: `k` at line 1 column 11", nullptr},
      {"null", "invalid type: unit value, expected any valid TOML value at line 1 column 4", nullptr},
      {"[1,", "EOF while parsing a value at line 1 column 3", nullptr},
  };
  for (const auto& c : cases) {
    json::Reader r(c.text);
    auto v = json::read_toml_value(r);
    if (*c.error) {
      ASSERT_FALSE(v) << c.text;
      EXPECT_EQ(v.error().message, c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(v) << c.text << ": " << v.error().message;
    // Whatever reads is written back, and reads as the same value.
    json::Writer out;
    json::write_toml_value(out, *v);
    ASSERT_FALSE(out.failed()) << c.text;
    if (c.rewrite) {
      EXPECT_EQ(out.text(), c.rewrite) << c.text;
    }
    json::Reader again(out.text());
    auto back = json::read_toml_value(again);
    ASSERT_TRUE(back) << out.text();
    EXPECT_TRUE(zqp_common::config::toml_values_equal(*back, *v)) << c.text;
  }
  // The float form is a float again, never an integer.
  json::Reader r("1.0");
  EXPECT_TRUE(std::holds_alternative<double>(json::read_toml_value(r)->value));
}

TEST(IpcConfigMessages, ValuesThatCannotTravelFailTheWrite) {
  ipc::Config2 c2;
  c2.trusted_devices_v2 = TomlValue(std::nan(""));
  auto nan = Data(data::SyncConfig{json::Box<ipc::ConfigPair>(ipc::ConfigPair{{}, c2})}).write_json();
  EXPECT_FALSE(nan);
  // A marker member beside others would read back as a broken date-time.
  TomlTable odd;
  odd.add(std::string(json::TOML_DATETIME_KEY), "1979-05-27");
  odd.add("x", std::int64_t{1});
  c2.trusted_devices_v2 = TomlValue(odd);
  EXPECT_FALSE(Data(data::SyncConfig{json::Box<ipc::ConfigPair>(ipc::ConfigPair{{}, c2})}).write_json());
  // The text that NaN would give does not read.
  EXPECT_FALSE(sync(pair_with_config2(
      R"({"rendezvous_server":"","nat_type":0,"serial":0,"unlock_pin":"","trusted_devices_v2":null,"socks":null,"options":{},"x":[null]})"))
                   ->incomplete);
  EXPECT_FALSE(sync(pair_with_config2(R"({"trusted_devices_v2":[null]})")));
}

TEST(IpcSocksMessages, RecordForms) {
  struct Case {
    const char* content;
    const char* error;  // "" = reads
    std::optional<ipc::Socks5Server> socks;
  };
  const Case cases[] = {
      {"null", "", std::nullopt},
      {R"({"proxy":"","username":"","password":""})", "", ipc::Socks5Server{}},
      {R"({"proxy":"p"})", "", ipc::Socks5Server{"p", "", ""}},
      {R"({"proxy":"p","username":null})", "", ipc::Socks5Server{"p", "", ""}},
      {R"({"username":7,"password":true})", "", ipc::Socks5Server{}},
      {R"({"username":[1]})", "expected `,` or `}` at line 1 column 29", std::nullopt},
      {R"({"password":"a","password":"b"})", "duplicate field `password` at line 1 column 44", std::nullopt},
      {R"({"other":{"x":[1]},"proxy":"p"})", "", ipc::Socks5Server{"p", "", ""}},
      {R"(["p","u"])", "", ipc::Socks5Server{"p", "u", ""}},
      {"[]", "", ipc::Socks5Server{}},
      {R"(["p","u","w","x"])", "trailing characters at line 1 column 30", std::nullopt},
      {"5", "invalid type: integer `5`, expected struct Socks5Server at line 1 column 18", std::nullopt},
      {R"({"proxy":"a\"b\\c\u0001"})", "", ipc::Socks5Server{"a\"b\\c\x01", "", ""}},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"({"t":"Socks","c":)") + c.content + "}";
    auto d = Data::read_json(text);
    if (*c.error) {
      ASSERT_FALSE(d) << text;
      EXPECT_EQ(d.error().message, c.error) << text;
      continue;
    }
    ASSERT_TRUE(d) << text << ": " << d.error().message;
    EXPECT_EQ(d->get<data::Socks>()->value, c.socks) << text;
    // Written back, it reads the same.
    EXPECT_EQ(*Data::read_json(*d->write_json()), *d);
  }
  EXPECT_EQ(*Data::read_json(R"({"t":"Socks"})"), Data(data::Socks{}));
}

TEST(IpcSocksMessages, SocksWsForms) {
  struct Case {
    const char* content;
    const char* error;
  };
  const Case cases[] = {
      {"null", ""},
      {R"([null,"Y"])", ""},
      {R"([{"proxy":"p"},""])", ""},
      {R"([null])", "invalid length 1, expected a tuple of size 2 at line 1 column 25"},
      {R"([null,"Y","Z"])", "trailing characters at line 1 column 29"},
      {R"("Y")", "invalid type: string \"Y\", expected a tuple of size 2 at line 1 column 22"},
      {"nul", "expected ident at line 1 column 22"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"({"t":"SocksWs","c":)") + c.content + "}";
    EXPECT_EQ(Data::read_json(text) ? "" : Data::read_json(text).error().message, c.error) << text;
  }
  auto pair = Data::read_json(R"({"t":"SocksWs","c":[null,"Y"]})");
  ASSERT_TRUE(pair);
  const auto& v = pair->get<data::SocksWs>()->value;
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->first);
  EXPECT_EQ(v->second, "Y");
  EXPECT_FALSE(Data::read_json(R"({"t":"SocksWs"})")->get<data::SocksWs>()->value);
}

}  // namespace

// The `Data` envelope: tag/content object and array forms, missing-"c"
// rules, errors naming program types, and round trips of every variant whose
// content this module defines.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/data.h"

namespace ipc = libkelvoran::ipc;
namespace data = libkelvoran::ipc::data;
using ipc::Data;

namespace {

std::string write(const Data& d) {
  auto t = d.write_json();
  EXPECT_TRUE(t) << t.error().message;
  return t ? *t : std::string();
}

// "" when the text reads, else the error text.
std::string read_error(std::string_view text) {
  auto d = Data::read_json(text);
  return d ? std::string() : d.error().message;
}

TEST(IpcData, WritesCompactTagFirstText) {
  struct Case {
    Data data;
    const char* text;
  };
  const Case cases[] = {
      {data::Close{}, R"({"t":"Close"})"},
      {data::HasNoActiveConns{}, R"({"t":"HasNoActiveConns","c":null})"},
      {data::Options{}, R"({"t":"Options","c":null})"},
      {data::ChatMessage{"hi"}, R"({"t":"ChatMessage","c":{"text":"hi"}})"},
      {data::SwitchPermission{"keyboard", true}, R"({"t":"SwitchPermission","c":{"name":"keyboard","enabled":true}})"},
      {data::FileReadError{1, 0, "denied", 3}, R"({"t":"FileReadError","c":{"id":1,"file_num":0,"err":"denied","conn_id":3}})"},
      {data::OnlineStatus{data::TimeAndConfirmed{-5, true}}, R"({"t":"OnlineStatus","c":[-5,true]})"},
      {data::Config{"id", std::nullopt}, R"({"t":"Config","c":["id",null]})"},
      {data::ConfirmedKey{ipc::json::BytesPair{{1, 2}, {}}}, R"({"t":"ConfirmedKey","c":[[1,2],[]]})"},
      {data::RawMessage{{0, 255}}, R"({"t":"RawMessage","c":[0,255]})"},
      {data::ReadJobInitResult{1, 2, true, 3, std::unexpected("gone")},
       R"({"t":"ReadJobInitResult","c":{"id":1,"file_num":2,"include_hidden":true,"conn_id":3,"result":{"Err":"gone"}}})"},
      {data::FileBlockFromCM{1, 2, {9, 9}, true, 4},
       R"({"t":"FileBlockFromCM","c":{"id":1,"file_num":2,"compressed":true,"conn_id":4}})"},
      {data::FileDigestFromCM{1, 2, 3, 4, false, 5},
       R"({"t":"FileDigestFromCM","c":{"id":1,"file_num":2,"last_modified":3,"file_size":4,"is_resume":false,"conn_id":5}})"},
      {data::AllFilesResult{1, 2, "/p", ipc::json::Bytes{7}},
       R"({"t":"AllFilesResult","c":{"id":1,"conn_id":2,"path":"/p","result":{"Ok":[7]}}})"},
      {data::SyncConfig{}, R"({"t":"SyncConfig","c":null})"},
      {data::Socks{ipc::Socks5Server{}}, R"({"t":"Socks","c":{"proxy":"","username":"","password":""}})"},
      {data::SocksWs{ipc::json::Box<ipc::SocksWsPair>(ipc::SocksWsPair{std::nullopt, "Y"})},
       R"({"t":"SocksWs","c":[null,"Y"]})"},
      {data::InstallOption{data::StringPair{"a", "b"}}, R"({"t":"InstallOption","c":["a","b"]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write(c.data), c.text);
    EXPECT_TRUE(nlohmann::json::accept(c.text));
  }
}

TEST(IpcData, AcceptedFormsAndTheirErrors) {
  struct Case {
    const char* text;
    const char* name;   // read variant, or nullptr
    const char* error;  // expected error text when name is null
  };
  const Case cases[] = {
      {R"({"c":null,"t":"Close"})", "Close", nullptr},
      {R"({"t":{"Close":null}})", "Close", nullptr},
      {R"(["Close",null])", "Close", nullptr},
      {" \n\t{ \"t\" : \"Close\" }\r\n ", "Close", nullptr},
      {R"({"x":{"deep":[1,{"t":2}]},"t":"Theme","y":[],"c":"a","z":null})", "Theme", nullptr},
      {R"({"t":"SystemInfo"})", "SystemInfo", nullptr},
      {R"(["Close"])", nullptr, "invalid length 1, expected adjacently tagged enum Data at line 1 column 9"},
      {"[]", nullptr, "invalid length 0, expected adjacently tagged enum Data at line 1 column 2"},
      {R"({"t":"Theme"})", nullptr, "missing field `c` at line 1 column 13"},
      {R"({"c":"x"})", nullptr, "missing field `t` at line 1 column 9"},
      {"{}", nullptr, "missing field `t` at line 1 column 2"},
      {R"({"t":"Close","t":"Close"})", nullptr, "duplicate field `t` at line 1 column 17"},
      {R"({"t":"Theme","c":"a","c":"b"})", nullptr, "duplicate field `c` at line 1 column 25"},
      {R"({"c":1,"c":2,"t":"Theme"})", nullptr, "duplicate field `c` at line 1 column 11"},
      {R"(["Theme","a","b"])", nullptr, "trailing characters at line 1 column 13"},
      {R"(["Theme","a",])", nullptr, "trailing comma at line 1 column 13"},
      {R"({"t":"Close"} {"t":"Close"})", nullptr, "trailing characters at line 1 column 14"},
      {R"({"t":"Close","c":1})", nullptr, "invalid type: integer `1`, expected unit variant Data::Close at line 1 column 18"},
      {R"(["Close",false])", nullptr, "invalid type: boolean `false`, expected unit variant Data::Close at line 1 column 14"},
      {R"("Close")", nullptr, "invalid type: string \"Close\", expected adjacently tagged enum Data at line 1 column 7"},
      {"", nullptr, "EOF while parsing a value at line 1 column 0"},
      {R"({"t":5})", nullptr, "invalid type: integer `5`, expected variant identifier at line 1 column 6"},
      {R"([{"Close":null},null])", nullptr, "invalid type: map, expected variant identifier at line 1 column 1"},
      {R"({"t":{"Close":null,"x":1}})", nullptr, "invalid type: map, expected variant identifier at line 1 column 23"},
      {R"({"t":{"Close":1}})", nullptr, "invalid type: integer `1`, expected unit variant Data::Close at line 1 column 15"},
      {R"({"t":{}})", nullptr, "invalid type: map, expected variant identifier at line 1 column 7"},
      {R"({"t":"ChatMessage","c":["hi"]})", nullptr,
       "invalid type: sequence, expected struct variant Data::ChatMessage at line 1 column 23"},
      {R"({"t":"Theme","c":"a")", nullptr, "EOF while parsing an object at line 1 column 20"},
      {R"({"t":"Theme","c":"a",})", nullptr, "trailing comma at line 1 column 21"},
  };
  for (const auto& c : cases) {
    auto d = Data::read_json(c.text);
    if (c.name) {
      ASSERT_TRUE(d) << c.text << ": " << d.error().message;
      EXPECT_EQ(d->name(), c.name) << c.text;
    } else {
      ASSERT_FALSE(d) << c.text;
      EXPECT_EQ(d.error().message, c.error) << c.text;
    }
  }
}

TEST(IpcData, UnknownVariantListsAllNamesInOrder) {
  const std::string err = read_error(R"({"t":"close"})");
  std::string expected = "unknown variant `close`, expected one of ";
  for (std::size_t i = 0; i < ipc::DATA_NAMES.size(); ++i)
    expected += (i ? ", `" : "`") + std::string(ipc::DATA_NAMES[i]) + "`";
  EXPECT_EQ(err, expected + " at line 1 column 12");
  EXPECT_EQ(ipc::DATA_NAMES.front(), "Login");
  EXPECT_EQ(ipc::DATA_NAMES[18], "SyncConfig");
  EXPECT_EQ(ipc::DATA_NAMES.back(), "ControlPermissionsRemoteModify");
}

TEST(IpcData, MissingContentRulePerVariant) {
  int units = 0, nones = 0;
  for (std::size_t i = 0; i < ipc::DATA_VARIANT_COUNT; ++i) {
    const std::string name(ipc::DATA_NAMES[i]);
    const std::string text = R"({"t":")" + name + R"("})";
    auto d = Data::read_json(text);
    switch (ipc::absent_rule(i)) {
      case ipc::Absent::Unit:
        ++units;
        ASSERT_TRUE(d) << name;
        EXPECT_EQ(d->index(), i);
        // A unit variant is written without "c" and reads back.
        EXPECT_EQ(write(*d), text);
        break;
      case ipc::Absent::None:
        ++nones;
        ASSERT_TRUE(d) << name;
        EXPECT_EQ(d->index(), i);
        EXPECT_EQ(write(*d), R"({"t":")" + name + R"(","c":null})");
        break;
      case ipc::Absent::Error:
        ASSERT_FALSE(d) << name;
        EXPECT_EQ(d.error().message.rfind("missing field `c`", 0), 0u) << name;
        break;
    }
  }
  EXPECT_EQ(units, 11);
  EXPECT_EQ(nones, 14);
}

TEST(IpcData, EveryOwnVariantRoundTrips) {
  ipc::Config identity;
  identity.id = "123456789";
  identity.enc_id = "00enc";
  identity.password = "00pw\"\\";
  identity.salt = "salt";
  identity.key_pair = {ipc::json::Bytes(64, 7), ipc::json::Bytes(32, 200)};
  identity.key_confirmed = true;
  identity.keys_confirmed = {{"rs1", true}, {"rs2", false}};
  ipc::Config2 settings;
  settings.rendezvous_server = "rs.example:21116";
  settings.nat_type = -2;
  settings.serial = 7;
  settings.unlock_pin = "1234";
  settings.trusted_devices = "legacy";
  zqp_common::config::TomlTable t;
  t.add("a", std::int64_t{1});
  settings.trusted_devices_v2 = zqp_common::config::TomlValue(std::move(t));
  settings.socks = ipc::Socks5Server{"socks5://127.0.0.1:1080", "u", "p"};
  settings.options = {{"allow-auto-update", "Y"}, {"x\n", "\x01"}};

  const Data all[] = {
      data::Login{7, true, false, true, "peer", "name", "avatar", true, "22:localhost:22", true, false, true, false,
                  true, false, true, false, true, false},
      data::ChatMessage{"line\nwith \"quotes\""},
      data::SwitchPermission{"clipboard", false},
      data::SystemInfo{"log_path: /tmp, config: x, username: root"},
      data::ClickTime{std::numeric_limits<std::int64_t>::min()},
      data::MouseMoveTime{std::numeric_limits<std::int64_t>::max()},
      data::UserSid{4294967295u},
      data::OnlineStatus{data::TimeAndConfirmed{123, false}},
      data::Config{"permanent-password", "secret"},
      data::Config{"id", std::nullopt},
      data::Options{ipc::json::StringMap{{"a", "b"}, {"", ""}}},
      data::NatType{-1},
      data::ConfirmedKey{ipc::json::BytesPair{{1}, {2, 3}}},
      data::RawMessage{{}},
      data::Socks{ipc::Socks5Server{"http://[::1]:3128", "", "p\"w"}},
      data::SyncConfig{ipc::json::Box<ipc::ConfigPair>(ipc::ConfigPair{identity, settings}), false},
      data::ClipboardFileEnabled{true},
      data::Theme{"dark"},
      data::Language{"de"},
      data::SwitchSidesRequest{"req"},
      data::UrlLink{"https://localhost/x?y=1"},
      data::VoiceCallResponse{false},
      data::CloseVoiceCall{"bye"},
      data::FileTransferLog{{"transfer", "{\"a\":1}"}},
      data::CmErr{"oops"},
      data::ReadJobInitResult{1, 2, false, 3, ipc::json::Bytes{}},
      data::FileReadDone{-1, 2, 3},
      data::FileReadError{1, 2, "e", 3},
      data::FileDigestFromCM{1, 2, 3, std::numeric_limits<std::uint64_t>::max(), true, 4},
      data::AllFilesResult{1, 2, "/tmp", std::unexpected("nope")},
      data::VideoConnCount{std::uint64_t{3}},
      data::WaylandScreencastRestoreToken{{"get", ""}},
      data::HwCodecConfig{R"({"a":[1]})"},
      data::SecurityConfigError{"refused"},
      data::InstallOption{data::StringPair{"k", "v"}},
      data::ControllingSessionCount{42},
      data::SocksWs{ipc::json::Box<ipc::SocksWsPair>(ipc::SocksWsPair{ipc::Socks5Server{"a", "b", "c"}, "N"})},
      data::HasNoActiveConns{true},
      data::ControlPermissionsRemoteModify{false},
  };
  for (const auto& d : all) {
    const std::string text = write(d);
    EXPECT_TRUE(nlohmann::json::accept(text)) << text;
    auto back = Data::read_json(text);
    ASSERT_TRUE(back) << text << ": " << back.error().message;
    EXPECT_EQ(*back, d) << text;
    // The array form carries the same content.
    const auto j = nlohmann::ordered_json::parse(text);
    const std::string array_form = nlohmann::ordered_json::array({j["t"], j["c"]}).dump();
    auto from_array = Data::read_json(array_form);
    ASSERT_TRUE(from_array) << array_form << ": " << from_array.error().message;
    EXPECT_EQ(*from_array, d) << array_form;
  }

  // The block of FileBlockFromCM does not travel.
  auto block = Data::read_json(write(data::FileBlockFromCM{1, 2, {1, 2, 3}, true, 4}));
  ASSERT_TRUE(block);
  EXPECT_EQ(*block, Data(data::FileBlockFromCM{1, 2, {}, true, 4}));
}

TEST(IpcData, StructContentRules) {
  const std::string login =
      R"("id":1,"is_file_transfer":false,"is_view_camera":false,"is_terminal":false,"peer_id":"p","name":"n",)"
      R"("avatar":"","authorized":true,"port_forward":"","keyboard":true,"clipboard":true,"audio":true,"file":true,)"
      R"("file_transfer_enabled":true,"restart":true,"recording":false,"block_input":false,"privacy_mode":false)";
  struct Case {
    std::string text;
    const char* error;  // "" = reads
  };
  const Case cases[] = {
      {R"({"t":"Login","c":{)" + login + R"(,"from_switch":false}})", ""},
      {R"({"t":"Login","c":{)" + login + "}}", "missing field `from_switch` at line 1 column 327"},
      {R"({"t":"Login","c":{"is_terminal":true}})", "missing field `id` at line 1 column 37"},
      {R"({"t":"FileReadDone","c":{"id":1,"file_num":2}})", "missing field `conn_id` at line 1 column 45"},
      {R"({"t":"FileReadDone","c":{"id":1,"file_num":2,"conn_id":3,"path":"/x"}})", ""},
      {R"({"t":"FileReadDone","c":{"id":1,"id":1}})", "duplicate field `id` at line 1 column 37"},
      {R"({"t":"FileDigestFromCM","c":{"id":1,"file_num":2,"last_modified":0,"file_size":-1,"is_resume":true,"conn_id":3}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 81"},
      {R"({"t":"FileBlockFromCM","c":{"id":1,"file_num":2,"data":[1,2],"compressed":false,"conn_id":3}})", ""},
      {R"({"t":"ReadJobInitResult","c":{"id":1,"file_num":2,"include_hidden":true,"conn_id":3,"result":{"Ok":[]}}})", ""},
      {R"({"t":"ReadJobInitResult","c":{"id":1,"file_num":2,"include_hidden":true,"conn_id":3,"result":{"Ok":[],"Err":"x"}}})",
       "expected value at line 1 column 101"},
      {R"({"t":"Config","c":["id"]})", "invalid length 1, expected a tuple of size 2 at line 1 column 24"},
      {R"({"t":"Config","c":["id",5]})", "invalid type: integer `5`, expected a string at line 1 column 25"},
      {R"({"t":"Config","c":"id"})", "invalid type: string \"id\", expected a tuple of size 2 at line 1 column 22"},
      {R"({"t":"ClickTime","c":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 24"},
      {R"({"t":"UserSid","c":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 21"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
}

TEST(IpcData, ContentBeforeTagGoesThroughTheSeam) {
  EXPECT_EQ(read_error(R"({"c":[1],"t":"Close"})"),
            "invalid type: sequence, expected unit variant Data::Close at line 1 column 0");

  ipc::set_content_first_reader([](std::size_t index, std::string_view content) -> ipc::json::Result<Data> {
    ipc::json::Reader r(content);
    return ipc::deserialize_content_from_text(r, index);
  });
  auto theme = Data::read_json(R"({"c":"x","t":"Theme"})");
  ipc::set_content_first_reader(nullptr);
  ASSERT_TRUE(theme) << theme.error().message;
  EXPECT_EQ(*theme, Data(data::Theme{"x"}));
}

}  // namespace

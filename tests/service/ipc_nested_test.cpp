// The nested message families in JSON: byte-exact writing, the accepted
// reading forms, and the refusals with their texts.
#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/data.h"
#include "ipc/fs_messages.h"
#include "ipc/input_messages.h"
#include "ipc/portable_service.h"
#include "ipc/privacy_mode_state.h"
#include "ipc/trusted_device_messages.h"
#include "ipc/whiteboard.h"

namespace libkelvoran::ipc {
namespace {

using inputkit::Key;
using inputkit::MouseButton;
using ::testing::HasSubstr;

template <class T>
zqp_common::Result<std::string> encode(const T& v) {
  json::Writer w;
  write_content(w, v);
  return std::move(w).finish();
}

template <class T>
zqp_common::Result<T> decode(std::string_view text) {
  json::Reader r(text);
  T out{};
  if (auto res = read_content(r, out); !res) return std::unexpected(res.error());
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return out;
}

// Written exactly as `text`, which is valid JSON and reads back equal.
template <class T>
void expect_exact(const T& value, std::string_view text) {
  auto written = encode(value);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, text);
  EXPECT_TRUE(nlohmann::json::accept(*written)) << *written;
  auto back = decode<T>(text);
  ASSERT_TRUE(back) << text << ": " << back.error().message;
  EXPECT_TRUE(*back == value) << text;
}

template <class T>
void expect_reads(std::string_view text, const T& value) {
  auto back = decode<T>(text);
  ASSERT_TRUE(back) << text << ": " << back.error().message;
  EXPECT_TRUE(*back == value) << text;
}

// Every family by name, for the refusal table.
using Decoder = std::function<zqp_common::Result<void>(std::string_view)>;
template <class T>
Decoder decoder() {
  return [](std::string_view text) -> zqp_common::Result<void> {
    auto v = decode<T>(text);
    if (!v) return std::unexpected(v.error());
    return {};
  };
}

TrustedDeviceId id_of(std::uint8_t first) {
  TrustedDeviceId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(first + i);
  return id;
}

std::string id_text(std::uint8_t first, std::size_t count) {
  std::string s = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) s += ',';
    s += std::to_string(static_cast<unsigned>(static_cast<std::uint8_t>(first + i)));
  }
  return s + "]";
}

// ---------------------------------------------------------------- FS

TEST(IpcNestedFs, WritesEveryVariantExactly) {
  expect_exact(FS{FS::ReadEmptyDirs{"/tmp", true}}, R"({"t":"ReadEmptyDirs","c":{"dir":"/tmp","include_hidden":true}})");
  expect_exact(FS{FS::ReadDir{"/", false}}, R"({"t":"ReadDir","c":{"dir":"/","include_hidden":false}})");
  expect_exact(FS{FS::RemoveDir{"/a", 2, true}}, R"({"t":"RemoveDir","c":{"path":"/a","id":2,"recursive":true}})");
  expect_exact(FS{FS::RemoveFile{"/a/b", 3, 1}}, R"({"t":"RemoveFile","c":{"path":"/a/b","id":3,"file_num":1}})");
  expect_exact(FS{FS::CreateDir{"/x", 4}}, R"({"t":"CreateDir","c":{"path":"/x","id":4}})");
  expect_exact(FS{FS::NewWrite{"/d", 3, 0, {{"f.txt", 120}}, true, 120, 1}},
               R"({"t":"NewWrite","c":{"path":"/d","id":3,"file_num":0,"files":[["f.txt",120]],)"
               R"("overwrite_detection":true,"total_size":120,"conn_id":1}})");
  expect_exact(FS{FS::CancelWrite{-1}}, R"({"t":"CancelWrite","c":{"id":-1}})");
  expect_exact(FS{FS::WriteBlock{1, 2, {0, 9, 255}, true}},
               R"({"t":"WriteBlock","c":{"id":1,"file_num":2,"data":[0,9,255],"compressed":true}})");
  expect_exact(FS{FS::WriteDone{1, 2}}, R"({"t":"WriteDone","c":{"id":1,"file_num":2}})");
  expect_exact(FS{FS::WriteError{1, 2, "disk \"full\""}},
               R"({"t":"WriteError","c":{"id":1,"file_num":2,"err":"disk \"full\""}})");
  expect_exact(FS{FS::WriteOffset{1, 2, 4294967295u}},
               R"({"t":"WriteOffset","c":{"id":1,"file_num":2,"offset_blk":4294967295}})");
  expect_exact(FS{FS::CheckDigest{1, 2, std::numeric_limits<std::uint64_t>::max(), 7, true, false}},
               R"({"t":"CheckDigest","c":{"id":1,"file_num":2,"file_size":18446744073709551615,)"
               R"("last_modified":7,"is_upload":true,"is_resume":false}})");
  expect_exact(FS{FS::SendConfirm{{1, 2}}}, R"({"t":"SendConfirm","c":[1,2]})");
  expect_exact(FS{FS::SendConfirm{}}, R"({"t":"SendConfirm","c":[]})");
  expect_exact(FS{FS::Rename{5, "/a", "b"}}, R"({"t":"Rename","c":{"id":5,"path":"/a","new_name":"b"}})");
  expect_exact(FS{FS::ReadFile{"/f", 1, 0, true, 3, false}},
               R"({"t":"ReadFile","c":{"path":"/f","id":1,"file_num":0,"include_hidden":true,"conn_id":3,)"
               R"("overwrite_detection":false}})");
  expect_exact(FS{FS::CancelRead{5, 2}}, R"({"t":"CancelRead","c":{"id":5,"conn_id":2}})");
  expect_exact(FS{FS::SendConfirmForRead{1, 2, true, 9, 3}},
               R"({"t":"SendConfirmForRead","c":{"id":1,"file_num":2,"skip":true,"offset_blk":9,"conn_id":3}})");
  expect_exact(FS{FS::ReadAllFiles{"/p", 1, false, 2}},
               R"({"t":"ReadAllFiles","c":{"path":"/p","id":1,"include_hidden":false,"conn_id":2}})");
  expect_exact(FS{FS::NewWrite{"/d", 1, 0, {}, false, 0, 0}},
               R"({"t":"NewWrite","c":{"path":"/d","id":1,"file_num":0,"files":[],"overwrite_detection":false,)"
               R"("total_size":0,"conn_id":0}})");
}

TEST(IpcNestedFs, AcceptedForms) {
  expect_reads(R"(["CancelRead",{"conn_id":2,"id":5}])", FS{FS::CancelRead{5, 2}});
  expect_reads(R"({"t":{"ReadDir":null},"c":{"dir":"/","include_hidden":false}})", FS{FS::ReadDir{"/", false}});
  expect_reads(R"({"t":"ReadDir","c":{"dir":"/","include_hidden":true,"extra":[1,{"a":null}]}})",
               FS{FS::ReadDir{"/", true}});
  expect_reads(R"( { "x" : {"t":1} , "t" : "ReadDir" , "y":[[]], "c" : { "include_hidden" : true , "dir" : "/" } , "z":"" } )",
               FS{FS::ReadDir{"/", true}});
  expect_reads(R"({"t":"WriteBlock","c":{"id":1,"file_num":0,"data":"AB","compressed":false}})",
               FS{FS::WriteBlock{1, 0, {65, 66}, false}});
  expect_reads(R"({"t":"WriteBlock","c":{"id":1,"file_num":0,"data":"\u00e9","compressed":false}})",
               FS{FS::WriteBlock{1, 0, {0xC3, 0xA9}, false}});
  expect_reads(R"({"t":"NewWrite","c":{"files":[["a",1],["b",0]],"path":"p","id":1,"file_num":2,)"
               R"("overwrite_detection":true,"total_size":1,"conn_id":3}})",
               FS{FS::NewWrite{"p", 1, 2, {{"a", 1}, {"b", 0}}, true, 1, 3}});
}

// A listing's entries in and just outside the writer's compact form: each
// reads to the same entry, or fails with the same error, whichever way it
// is written.
TEST(IpcNestedFs, FileEntriesReadAlikeInEveryForm) {
  // Tag first, and the content held before its tag (passed over first, then read).
  auto content = [](std::string_view files) {
    return R"({"path":"p","id":1,"file_num":0,"files":)" + std::string(files) +
           R"(,"overwrite_detection":true,"total_size":0,"conn_id":0})";
  };
  auto messages = [&](std::string_view files) {
    return std::array{R"({"t":"NewWrite","c":)" + content(files) + "}",
                      R"({"c":)" + content(files) + R"(,"t":"NewWrite"})"};
  };
  struct Read {
    std::string_view files;
    std::string name;
    std::uint64_t size;
  };
  const Read reads[] = {
      {R"([["a",0]])", "a", 0},
      {R"([["",7]])", "", 7},
      {R"([["a",9999999999999999999]])", "a", 9999999999999999999ull},
      {R"([["a",18446744073709551615]])", "a", 18446744073709551615ull},
      {R"([ [ "a" , 12 ] ])", "a", 12},
      {R"([["a\"b",3]])", "a\"b", 3},
      {"[[\"caf\xc3\xa9\",4]]", "caf\xc3\xa9", 4},
  };
  for (const auto& r : reads) {
    for (const auto& text : messages(r.files)) {
      auto v = decode<FS>(text);
      ASSERT_TRUE(v) << text << ": " << v.error().message;
      const FS want{FS::NewWrite{"p", 1, 0, {{r.name, r.size}}, true, 0, 0}};
      EXPECT_TRUE(*v == want) << text;
    }
  }
  const std::pair<std::string_view, std::string_view> refusals[] = {
      {R"([["a",18446744073709551616]])", "expected u64"},
      {R"([["a",-1]])", "expected u64"},
      {R"([["a",1.5]])", "expected u64"},
      {R"([["a",1e3]])", "expected u64"},
      {R"([["a",01]])", "invalid number"},
      {R"([["a",1,2]])", "trailing characters"},
      {R"([["a"1]])", "expected `,` or `]`"},
      {R"([[1,"a"]])", "expected a string"},
  };
  for (const auto& [files, error] : refusals) {
    for (const auto& text : messages(files)) {
      auto v = decode<FS>(text);
      ASSERT_FALSE(v) << text;
      EXPECT_THAT(v.error().message, HasSubstr(error)) << text;
    }
  }
}

// ---------------------------------------------------------------- input

TEST(IpcNestedInput, WritesTheMessageExamples) {
  expect_exact(DataKeyboard{DataKeyboard::Sequence{"abc"}}, R"({"t":"Sequence","c":"abc"})");
  expect_exact(DataKeyboard{DataKeyboard::KeyDown{Key(Key::Kind::Shift)}}, R"({"t":"KeyDown","c":"Shift"})");
  expect_exact(DataKeyboard{DataKeyboard::KeyUp{Key(Key::Kind::Shift)}}, R"({"t":"KeyUp","c":"Shift"})");
  expect_exact(DataKeyboard{DataKeyboard::KeyClick{Key::layout(U'a')}}, R"({"t":"KeyClick","c":{"Layout":"a"}})");
  expect_exact(DataKeyboard{DataKeyboard::KeyClick{Key::layout(U'"')}}, R"({"t":"KeyClick","c":{"Layout":"\""}})");
  expect_exact(DataKeyboard{DataKeyboard::GetKeyState{Key::raw(57)}}, R"({"t":"GetKeyState","c":{"Raw":57}})");
  expect_exact(DataKeyboardResponse{DataKeyboardResponse::GetKeyState{true}}, R"({"t":"GetKeyState","c":true})");
  expect_exact(DataMouse{DataMouse::MoveTo{100, -20}}, R"({"t":"MoveTo","c":[100,-20]})");
  expect_exact(DataMouse{DataMouse::MoveRelative{-2147483648, 2147483647}},
               R"({"t":"MoveRelative","c":[-2147483648,2147483647]})");
  expect_exact(DataMouse{DataMouse::Down{MouseButton::Left}}, R"({"t":"Down","c":"Left"})");
  expect_exact(DataMouse{DataMouse::Up{MouseButton::ScrollRight}}, R"({"t":"Up","c":"ScrollRight"})");
  expect_exact(DataMouse{DataMouse::Click{MouseButton::Back}}, R"({"t":"Click","c":"Back"})");
  expect_exact(DataMouse{DataMouse::ScrollX{5}}, R"({"t":"ScrollX","c":5})");
  expect_exact(DataMouse{DataMouse::ScrollY{-3}}, R"({"t":"ScrollY","c":-3})");
  expect_exact(DataMouse{DataMouse::Refresh{}}, R"({"t":"Refresh"})");
  expect_exact(DataControl{DataControl::Resolution{0, 1919, 0, 1079}},
               R"({"t":"Resolution","c":{"minx":0,"maxx":1919,"miny":0,"maxy":1079}})");
}

TEST(IpcNestedInput, EveryKeyAndButtonRoundTripsByName) {
  const auto& names = inputkit::key_names();
  for (std::size_t i = 0; i < inputkit::Key::NAMED_COUNT; ++i) {
    const Key key(static_cast<Key::Kind>(i));
    const std::string name(names[i]);
    expect_exact(DataKeyboard{DataKeyboard::KeyDown{key}}, R"({"t":"KeyDown","c":")" + name + R"("})");
    expect_reads(R"({"t":"KeyUp","c":{")" + name + R"(":null}})", DataKeyboard{DataKeyboard::KeyUp{key}});
  }
  expect_exact(DataKeyboard{DataKeyboard::KeyDown{Key::layout(U'\u00e9')}}, "{\"t\":\"KeyDown\",\"c\":{\"Layout\":\"\xC3\xA9\"}}");
  expect_exact(DataKeyboard{DataKeyboard::KeyDown{Key::raw(65535)}}, R"({"t":"KeyDown","c":{"Raw":65535}})");
  for (char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    EXPECT_FALSE(encode(DataKeyboard{DataKeyboard::KeyDown{Key::layout(bad)}})) << static_cast<unsigned>(bad);
  }
  const auto& buttons = inputkit::mouse_button_names();
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const auto button = static_cast<MouseButton>(i);
    const std::string name(buttons[i]);
    expect_exact(DataMouse{DataMouse::Click{button}}, R"({"t":"Click","c":")" + name + R"("})");
    expect_reads(R"({"t":"Down","c":{")" + name + R"(":null}})", DataMouse{DataMouse::Down{button}});
  }
}

TEST(IpcNestedInput, AcceptedForms) {
  expect_reads(R"({"t":"Refresh","c":null})", DataMouse{DataMouse::Refresh{}});
  expect_reads(R"(["Refresh",null])", DataMouse{DataMouse::Refresh{}});
  expect_reads(R"({"x":1,"t":"ScrollX","y":[2],"c":5})", DataMouse{DataMouse::ScrollX{5}});
  expect_reads(R"({"t":{"MoveTo":null},"c":[1,2]})", DataMouse{DataMouse::MoveTo{1, 2}});
  expect_reads(R"({"t":"Resolution","c":{"maxy":4,"miny":3,"maxx":2,"minx":1}})",
               DataControl{DataControl::Resolution{1, 2, 3, 4}});
  expect_reads(R"({"t":"KeyDown","c":{"Layout":"\u00e9"}})", DataKeyboard{DataKeyboard::KeyDown{Key::layout(U'\u00e9')}});
  expect_reads(R"({"t":"KeyDown","c":{"Layout":"\ud83d\ude00"}})",
               DataKeyboard{DataKeyboard::KeyDown{Key::layout(U'\U0001F600')}});
  expect_reads(R"({"t":"KeyDown","c":{"Raw":0}})", DataKeyboard{DataKeyboard::KeyDown{Key::raw(0)}});
  expect_reads(R"(["GetKeyState",false])", DataKeyboardResponse{DataKeyboardResponse::GetKeyState{false}});
}

// ---------------------------------------------------------------- privacy mode

TEST(IpcNestedPrivacyMode, WritesAndReadsTheTriple) {
  expect_exact(PrivacyModeStateContent{7, PrivacyModeState::OffSucceeded, "abc"}, R"([7,{"t":"OffSucceeded"},"abc"])");
  expect_exact(PrivacyModeStateContent{-2147483648, PrivacyModeState::OffUnknown, "x"},
               R"([-2147483648,{"t":"OffUnknown"},"x"])");
  const PrivacyModeStateContent by_peer{7, PrivacyModeState::OffByPeer, "abc"};
  expect_exact(by_peer, R"([7,{"t":"OffByPeer"},"abc"])");
  for (std::string_view text : {R"([7,{"t":"OffByPeer","c":null},"abc"])", R"([7,["OffByPeer",null],"abc"])",
                                R"([7,{"t":{"OffByPeer":null}},"abc"])", R"( [ 7 , { "z" : 1 , "t" : "OffByPeer" } , "abc" ] )"}) {
    expect_reads(text, by_peer);
  }
}

// ---------------------------------------------------------------- portable service, switch sides

TEST(IpcNestedPortableService, WritesEveryVariantExactly) {
  using PS = DataPortableService;
  expect_exact(PS{PS::Ping{}}, R"({"t":"Ping"})");
  expect_exact(PS{PS::Pong{}}, R"({"t":"Pong"})");
  expect_exact(PS{PS::AuthToken{"tok"}}, R"({"t":"AuthToken","c":"tok"})");
  expect_exact(PS{PS::AuthResult{true}}, R"({"t":"AuthResult","c":true})");
  expect_exact(PS{PS::ConnCount{}}, R"({"t":"ConnCount","c":null})");
  expect_exact(PS{PS::ConnCount{std::numeric_limits<std::uint64_t>::max()}},
               R"({"t":"ConnCount","c":18446744073709551615})");
  expect_exact(PS{PS::Mouse{{1, 2}, -1, "m", 4294967295u, true, false}},
               R"({"t":"Mouse","c":[[1,2],-1,"m",4294967295,true,false]})");
  expect_exact(PS{PS::Pointer{{}, 3}}, R"({"t":"Pointer","c":[[],3]})");
  expect_exact(PS{PS::Key{{7}}}, R"({"t":"Key","c":[7]})");
  expect_exact(PS{PS::RequestStart{}}, R"({"t":"RequestStart"})");
  expect_exact(PS{PS::WillClose{}}, R"({"t":"WillClose"})");
  expect_exact(PS{PS::CmShowElevation{false}}, R"({"t":"CmShowElevation","c":false})");

  expect_reads(R"({"t":"Ping","c":null})", PS{PS::Ping{}});
  expect_reads(R"(["Ping",null])", PS{PS::Ping{}});
  expect_reads(R"({"t":{"WillClose":null}})", PS{PS::WillClose{}});
  expect_reads(R"({"t":"ConnCount"})", PS{PS::ConnCount{}});
  expect_reads(R"(["ConnCount",3])", PS{PS::ConnCount{3}});
}

TEST(IpcNestedSwitchSides, UuidFirstThenKey) {
  // A real version-4 UUID, and a key text that is not a UUID.
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const SwitchSidesUuid request{uuid, "peer-key 123", SwitchSidesUuidAction::Consume, std::nullopt};
  expect_exact(request, R"(["0f8fad5b-d9cb-469f-a165-70867728950e","peer-key 123","Consume",null])");
  expect_exact(SwitchSidesUuid{uuid, "peer-key 123", SwitchSidesUuidAction::Check, false},
               R"(["0f8fad5b-d9cb-469f-a165-70867728950e","peer-key 123","Check",false])");
  expect_exact(SwitchSidesUuid{uuid, "", SwitchSidesUuidAction::Check, true},
               R"(["0f8fad5b-d9cb-469f-a165-70867728950e","","Check",true])");
  expect_reads(R"(["0f8fad5b-d9cb-469f-a165-70867728950e","peer-key 123",{"Consume":null},null])", request);
  auto read = decode<SwitchSidesUuid>(R"(["0f8fad5b-d9cb-469f-a165-70867728950e","peer-key 123","Consume",null])");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->uuid, uuid);
  EXPECT_EQ(read->key, "peer-key 123");
}

// ---------------------------------------------------------------- trusted devices

TEST(IpcNestedTrustedDevices, RequestsAndAnswers) {
  using Req = TrustedDeviceRequest;
  expect_exact(Req{Req::List{}}, R"("List")");
  expect_exact(Req{Req::Clear{}}, R"("Clear")");
  expect_reads(R"({"List":null})", Req{Req::List{}});
  expect_reads(R"( { "Clear" : null } )", Req{Req::Clear{}});
  expect_exact(Req{Req::Remove{}}, R"({"Remove":[]})");
  expect_exact(Req{Req::Renew{{id_of(0), id_of(224)}}}, R"({"Renew":[)" + id_text(0, 32) + "," + id_text(224, 32) + "]}");
  expect_exact(Req{Req::Remove{{TrustedDeviceId{}}}}, R"({"Remove":[)" + std::string(R"([0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0])") + "]}");

  const std::string list = R"({"devices":[{"expires_at":null,"id":"a\"b\\c","name":"n"}]})";
  expect_exact(TrustedDeviceResponse{TrustedDeviceReply{TrustedDeviceReply::Devices{list}}},
               R"({"Ok":{"Devices":"{\"devices\":[{\"expires_at\":null,\"id\":\"a\\\"b\\\\c\",\"name\":\"n\"}]}"}})");
  expect_exact(TrustedDeviceResponse{TrustedDeviceReply{TrustedDeviceReply::Done{}}}, R"({"Ok":"Done"})");
  expect_exact(TrustedDeviceResponse{std::unexpect, "Select at least one trusted device"},
               R"({"Err":"Select at least one trusted device"})");
  expect_reads(R"({"Ok":{"Done":null}})", TrustedDeviceResponse{TrustedDeviceReply{TrustedDeviceReply::Done{}}});
}

// ---------------------------------------------------------------- whiteboard

TEST(IpcNestedWhiteboard, CursorFloatsAndEvents) {
  const WhiteboardContent cursor{"board", CustomEvent{Cursor{12.0f, 0.5f, 0xFF00FF00u, -1, "hi"}}};
  expect_exact(cursor, R"(["board",{"t":"Cursor","c":{"t":"Cursor","x":12.0,"y":0.5,"argb":4278255360,"btns":-1,"text":"hi"}}])");
  expect_exact(WhiteboardContent{"", CustomEvent{CustomEvent::Clear{}}}, R"(["",{"t":"Clear"}])");
  expect_exact(WhiteboardContent{"", CustomEvent{CustomEvent::Exit{}}}, R"(["",{"t":"Exit"}])");

  struct FloatCase {
    float x;
    std::string_view text;
  } floats[] = {{100.0f, "100.0"}, {0.0015f, "0.0015"}, {-0.0f, "-0.0"},   {1e20f, "1e20"},
                {1.5e-7f, "1.5e-7"}, {0.1f, "0.1"},      {16777216.0f, "16777216.0"}};
  for (const auto& c : floats) {
    const WhiteboardContent v{"", CustomEvent{Cursor{c.x, 0.0f, 0, 0, ""}}};
    expect_exact(v, std::string(R"(["",{"t":"Cursor","c":{"t":"Cursor","x":)") + std::string(c.text) +
                        R"(,"y":0.0,"argb":0,"btns":0,"text":""}}])");
  }

  // The record's own tag is skipped whatever it holds; the array form reads the same.
  const WhiteboardContent plain{"w", CustomEvent{Cursor{1.0f, 2.0f, 3, 4, "t"}}};
  for (std::string_view text :
       {R"(["w",{"t":"Cursor","c":{"x":1,"y":2.0,"argb":3,"btns":4,"text":"t"}}])",
        R"(["w",{"t":"Cursor","c":{"t":[1,{"a":2}],"text":"t","btns":4,"argb":3,"y":2,"x":1.0}}])",
        R"(["w",{"t":"Cursor","c":[1,2,3,4,"t"]}])", R"(["w",["Cursor",[1e0,20e-1,3,4,"t"]]])"}) {
    expect_reads(text, plain);
  }
  expect_reads(R"(["",{"t":"Clear","c":null}])", WhiteboardContent{"", CustomEvent{CustomEvent::Clear{}}});
  expect_reads(R"(["",["Exit",null]])", WhiteboardContent{"", CustomEvent{CustomEvent::Exit{}}});
}

TEST(IpcNestedWhiteboard, NonFiniteCursorCannotBeWritten) {
  for (float bad : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()}) {
    auto w = encode(WhiteboardContent{"", CustomEvent{Cursor{bad, 0.0f, 0, 0, ""}}});
    EXPECT_FALSE(w) << bad;
    w = encode(WhiteboardContent{"", CustomEvent{Cursor{0.0f, bad, 0, 0, ""}}});
    EXPECT_FALSE(w) << bad;
  }
  // What the value would have become is refused on reading.
  EXPECT_FALSE(decode<WhiteboardContent>(R"(["",{"t":"Cursor","c":{"x":null,"y":0,"argb":0,"btns":0,"text":""}}])"));
}

// ---------------------------------------------------------------- inside Data

TEST(IpcNestedData, WholeMessagesAreWrittenExactlyAndReadBack) {
  using PS = DataPortableService;
  const std::pair<Data, std::string_view> cases[] = {
      {data::FS{FS{FS::CreateDir{"/p", 4}}}, R"({"t":"FS","c":{"t":"CreateDir","c":{"path":"/p","id":4}}})"},
      {data::Keyboard{DataKeyboard{DataKeyboard::Sequence{"abc"}}}, R"({"t":"Keyboard","c":{"t":"Sequence","c":"abc"}})"},
      {data::Keyboard{DataKeyboard{DataKeyboard::KeyClick{Key::layout(U'a')}}},
       R"({"t":"Keyboard","c":{"t":"KeyClick","c":{"Layout":"a"}}})"},
      {data::Keyboard{DataKeyboard{DataKeyboard::GetKeyState{Key::raw(57)}}},
       R"({"t":"Keyboard","c":{"t":"GetKeyState","c":{"Raw":57}}})"},
      {data::KeyboardResponse{DataKeyboardResponse{DataKeyboardResponse::GetKeyState{true}}},
       R"({"t":"KeyboardResponse","c":{"t":"GetKeyState","c":true}})"},
      {data::Mouse{DataMouse{DataMouse::MoveTo{100, -20}}}, R"({"t":"Mouse","c":{"t":"MoveTo","c":[100,-20]}})"},
      {data::Mouse{DataMouse{DataMouse::Refresh{}}}, R"({"t":"Mouse","c":{"t":"Refresh"}})"},
      {data::Control{DataControl{DataControl::Resolution{0, 1919, 0, 1079}}},
       R"({"t":"Control","c":{"t":"Resolution","c":{"minx":0,"maxx":1919,"miny":0,"maxy":1079}}})"},
      {data::PrivacyModeState{PrivacyModeStateContent{7, PrivacyModeState::OffSucceeded, "abc"}},
       R"({"t":"PrivacyModeState","c":[7,{"t":"OffSucceeded"},"abc"]})"},
      {data::DataPortableService{PS{PS::Ping{}}}, R"({"t":"DataPortableService","c":{"t":"Ping"}})"},
      {data::SwitchSidesUuid{SwitchSidesUuid{"0f8fad5b-d9cb-469f-a165-70867728950e", "k", SwitchSidesUuidAction::Check,
                                             std::nullopt}},
       R"({"t":"SwitchSidesUuid","c":["0f8fad5b-d9cb-469f-a165-70867728950e","k","Check",null]})"},
      {data::TrustedDeviceManagement{TrustedDeviceRequest{TrustedDeviceRequest::List{}}},
       R"({"t":"TrustedDeviceManagement","c":"List"})"},
      {data::TrustedDeviceResponse{TrustedDeviceResponse{std::unexpect, "Trusted devices are configured to never expire"}},
       R"({"t":"TrustedDeviceResponse","c":{"Err":"Trusted devices are configured to never expire"}})"},
      {data::Whiteboard{WhiteboardContent{"", CustomEvent{CustomEvent::Exit{}}}},
       R"({"t":"Whiteboard","c":["",{"t":"Exit"}]})"},
  };
  for (const auto& [message, text] : cases) {
    auto written = message.write_json();
    ASSERT_TRUE(written) << text << ": " << written.error().message;
    EXPECT_EQ(*written, text);
    auto back = Data::read_json(text);
    ASSERT_TRUE(back) << text << ": " << back.error().message;
    EXPECT_TRUE(*back == message) << text;
  }
  // The array form of the envelope around a nested content.
  auto array = Data::read_json(R"(["Mouse",{"t":"ScrollY","c":-3}])");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_TRUE(*array == Data(data::Mouse{DataMouse{DataMouse::ScrollY{-3}}}));
}

TEST(IpcNestedData, ContentIsRequiredAndFailuresRejectTheMessage) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"t":"FS"})", "missing field `c`"},
      {R"({"t":"DataPortableService"})", "missing field `c`"},
      {R"({"t":"SwitchSidesUuid"})", "missing field `c`"},
      {R"({"t":"Whiteboard"})", "missing field `c`"},
      {R"({"t":"Mouse"})", "missing field `c`"},
      {R"({"t":"FS","c":{"t":"readdir","c":{}}})", "unknown variant `readdir`"},
      {R"({"t":"Keyboard","c":{"t":"KeyDown","c":"shift"}})", "unknown variant `shift`"},
      {R"({"t":"TrustedDeviceManagement","c":{"Remove":[[1,2]]}})", "invalid length 2, expected an array of length 32"},
      {R"({"t":"Mouse","c":{"c":1,"t":"Refresh"}})", "expected unit variant DataMouse::Refresh"},
  };
  for (const auto& [text, error] : cases) {
    auto res = Data::read_json(text);
    ASSERT_FALSE(res) << text;
    EXPECT_THAT(res.error().message, HasSubstr(std::string(error))) << text;
  }
  // A cursor position that is not finite makes the whole message unwritable.
  const Data bad = data::Whiteboard{
      WhiteboardContent{"", CustomEvent{Cursor{std::numeric_limits<float>::infinity(), 0.0f, 0, 0, ""}}}};
  EXPECT_FALSE(bad.write_json());
}

// ---------------------------------------------------------------- refusals

struct Refusal {
  std::string_view family;
  std::string_view text;
  std::string_view error;  // a part of the error text
};

TEST(IpcNestedRefusals, WrongShapesUnknownTagsAndRanges) {
  const std::map<std::string_view, Decoder> decoders = {
      {"FS", decoder<FS>()},
      {"DataKeyboard", decoder<DataKeyboard>()},
      {"DataKeyboardResponse", decoder<DataKeyboardResponse>()},
      {"DataMouse", decoder<DataMouse>()},
      {"DataControl", decoder<DataControl>()},
      {"PrivacyModeState", decoder<PrivacyModeStateContent>()},
      {"DataPortableService", decoder<DataPortableService>()},
      {"SwitchSidesUuid", decoder<SwitchSidesUuid>()},
      {"TrustedDeviceRequest", decoder<TrustedDeviceRequest>()},
      {"TrustedDeviceResponse", decoder<TrustedDeviceResponse>()},
      {"Whiteboard", decoder<WhiteboardContent>()},
  };
  const std::string fs_names =
      "unknown variant `readdir`, expected one of `ReadEmptyDirs`, `ReadDir`, `RemoveDir`, `RemoveFile`, "
      "`CreateDir`, `NewWrite`, `CancelWrite`, `WriteBlock`, `WriteDone`, `WriteError`, `WriteOffset`, "
      "`CheckDigest`, `SendConfirm`, `Rename`, `ReadFile`, `CancelRead`, `SendConfirmForRead`, `ReadAllFiles`";
  const std::string ids31 = R"({"Remove":[)" + id_text(0, 31) + "]}";
  const std::string ids33 = R"({"Remove":[)" + id_text(0, 33) + "]}";
  const std::string id256 = R"({"Remove":[[256)" + id_text(0, 31).substr(1) + "]}";
  const Refusal cases[] = {
      // FS envelope and fields
      {"FS", R"([{"ReadDir":null},{"dir":"/","include_hidden":false}])", "invalid type: map, expected variant identifier"},
      {"FS", R"({"t":"ReadDir","c":{}})", "missing field `dir`"},
      {"FS", R"({"t":"ReadDir","c":{"dir":"/"}})", "missing field `include_hidden`"},
      {"FS", R"({"t":"ReadDir","c":["/",false]})", "invalid type: sequence, expected struct variant FS::ReadDir"},
      {"FS", R"({"t":"readdir","c":{}})", fs_names},
      {"FS", R"({"t":"ReadDir"})", "missing field `c`"},
      {"FS", R"({})", "missing field `t`"},
      {"FS", R"([])", "invalid length 0, expected adjacently tagged enum FS"},
      {"FS", R"(["ReadDir"])", "invalid length 1, expected adjacently tagged enum FS"},
      {"FS", R"(["CancelWrite",{"id":1},2])", "trailing characters"},
      {"FS", R"(["CancelWrite",{"id":1},])", "trailing comma"},
      {"FS", R"(["CancelWrite" {"id":1}])", "expected `,` or `]`"},
      {"FS", R"("ReadDir")", "invalid type: string \"ReadDir\", expected adjacently tagged enum FS"},
      {"FS", R"({"t":5,"c":{}})", "expected value"},
      {"FS", R"({"t":{"ReadDir":1},"c":{}})", "invalid type: integer `1`, expected unit"},
      {"FS", R"({"t":{"ReadDir":null,"x":1},"c":{}})", "expected value"},
      {"FS", R"({"t":"CancelWrite","t":"CancelWrite","c":{"id":1}})", "duplicate field `t`"},
      {"FS", R"({"t":"CancelWrite","c":{"id":1},"c":{"id":1}})", "duplicate field `c`"},
      {"FS", R"({"t":"CancelWrite","c":{"id":1},"t":"CancelWrite"})", "duplicate field `t`"},
      {"FS", R"({"t":"CancelWrite","c":{"id":1,"id":2}})", "duplicate field `id`"},
      {"FS", R"({"t":"RemoveDir","c":{"recursive":true}})", "missing field `path`"},
      {"FS", R"({"t":"SendConfirm","c":"AB"})", "expected a sequence"},
      {"FS", R"({"t":"WriteBlock","c":{"id":1,"file_num":0,"data":[256],"compressed":false}})", "expected u8"},
      {"FS", R"({"t":"WriteBlock","c":{"id":1,"file_num":0,"data":{},"compressed":false}})", "expected byte array"},
      {"FS", R"({"t":"NewWrite","c":{"path":"","id":1,"file_num":0,"files":[["a",1,2]],"overwrite_detection":true,"total_size":0,"conn_id":0}})", "trailing characters"},
      {"FS", R"({"t":"NewWrite","c":{"path":"","id":1,"file_num":0,"files":[["a"]],"overwrite_detection":true,"total_size":0,"conn_id":0}})", "invalid length 1, expected a tuple of size 2"},
      {"FS", R"({"t":"NewWrite","c":{"path":"","id":1,"file_num":0,"files":[[]],"overwrite_detection":true,"total_size":0,"conn_id":0}})", "invalid length 0, expected a tuple of size 2"},
      {"FS", R"({"t":"NewWrite","c":{"path":"","id":1,"file_num":0,"files":["a"],"overwrite_detection":true,"total_size":0,"conn_id":0}})", "expected a tuple of size 2"},
      {"FS", R"({"t":"NewWrite","c":{"path":"","id":1,"file_num":0,"files":{},"overwrite_detection":true,"total_size":0,"conn_id":0}})", "expected a sequence"},
      {"FS", R"({"t":"WriteOffset","c":{"id":1,"file_num":0,"offset_blk":4294967296}})", "expected u32"},
      {"FS", R"({"t":"WriteOffset","c":{"id":1,"file_num":0,"offset_blk":-1}})", "expected u32"},
      {"FS", R"({"t":"CancelWrite","c":{"id":2147483648}})", "expected i32"},
      {"FS", R"({"t":"CancelWrite","c":{"id":null}})", "expected i32"},
      {"FS", R"({"t":"ReadDir","c":{"dir":"/","include_hidden":1}})", "expected a boolean"},
      // content before its own tag: held, then read by the tag's reader
      {"FS", R"({"c":{"id":5},"t":"CancelRead"})", "missing field `conn_id`"},
      {"DataMouse", R"({"c":0,"t":"Refresh"})", "expected unit variant DataMouse::Refresh"},
      {"DataMouse", R"({"c":"Left"})", "missing field `t`"},
      {"DataMouse", R"({"c":"Left","c":"Left","t":"Down"})", "duplicate field `c`"},
      {"DataMouse", R"({"c":"Left","t":"Press"})", "unknown variant `Press`"},
      {"DataMouse", R"({"c":[1,],"t":"MoveTo"})", "trailing comma"},
      // input
      {"DataMouse", R"(["Refresh"])", "invalid length 1, expected adjacently tagged enum DataMouse"},
      {"DataMouse", R"({"t":"Refresh","c":0})", "invalid type: integer `0`, expected unit variant DataMouse::Refresh"},
      {"DataMouse", R"({"t":"Down"})", "missing field `c`"},
      {"DataMouse", R"([{"MoveTo":null},[1,2]])", "expected variant identifier"},
      {"DataMouse", R"({"t":"MoveTo","c":[1]})", "invalid length 1, expected tuple variant DataMouse::MoveTo with 2 elements"},
      {"DataMouse", R"({"t":"MoveRelative","c":[]})", "invalid length 0, expected tuple variant DataMouse::MoveRelative with 2 elements"},
      {"DataMouse", R"({"t":"MoveTo","c":[1,2,3]})", "trailing characters"},
      {"DataMouse", R"({"t":"MoveTo","c":{"x":1,"y":2}})", "invalid type: map, expected tuple variant DataMouse::MoveTo"},
      {"DataMouse", R"({"t":"ScrollY","c":2147483648})", "expected i32"},
      {"DataMouse", R"({"t":"Down","c":"left"})", "unknown variant `left`, expected one of `Left`, `Middle`, `Right`, `Back`, `Forward`, `ScrollUp`, `ScrollDown`, `ScrollLeft`, `ScrollRight`"},
      {"DataMouse", R"({"t":"Down","c":1})", "expected value"},
      {"DataMouse", "5", "expected adjacently tagged enum DataMouse"},
      {"DataControl", R"({"t":"Resolution","c":{"minx":1,"miny":3}})", "missing field `maxx`"},
      {"DataControl", R"({"t":"Resolution","c":[1,2,3,4]})", "expected struct variant DataControl::Resolution"},
      {"DataControl", R"({"t":"Resolution","c":{"minx":1,"minx":1}})", "duplicate field `minx`"},
      {"DataControl", R"({"t":"Size","c":{}})", "unknown variant `Size`, expected `Resolution`"},
      {"DataKeyboard", R"({"t":"KeyDown","c":"Layout"})", "invalid type: unit variant, expected newtype variant"},
      {"DataKeyboard", R"({"t":"KeyDown","c":"Raw"})", "invalid type: unit variant, expected newtype variant"},
      {"DataKeyboard", R"({"t":"KeyDown","c":{"Layout":"ab"}})", "expected a character"},
      {"DataKeyboard", R"({"t":"KeyDown","c":{"Layout":""}})", "expected a character"},
      {"DataKeyboard", R"({"t":"KeyDown","c":{"Layout":1}})", "expected a character"},
      {"DataKeyboard", R"({"t":"KeyDown","c":{"Raw":65536}})", "invalid value: integer `65536`, expected u16"},
      {"DataKeyboard", R"({"t":"KeyDown","c":{"Raw":-1}})", "invalid value: integer `-1`, expected u16"},
      {"DataKeyboard", R"({"t":"KeyDown","c":{"Raw":1.0}})", "invalid type: floating point `1.0`, expected u16"},
      {"DataKeyboard", R"({"t":"KeyDown","c":{"Raw":1e2}})", "expected u16"},
      {"DataKeyboard", R"({"t":"KeyDown","c":{"Raw":1,"Shift":null}})", "expected value"},
      {"DataKeyboard", R"({"t":"KeyDown","c":{"Shift":1}})", "expected unit"},
      {"DataKeyboard", R"({"t":"KeyDown","c":"shift"})", "unknown variant `shift`, expected one of `Alt`, `Backspace`"},
      {"DataKeyboard", R"({"t":"KeyDown","c":"shift"})", "`RightAlt`, `Layout`, `Raw`"},
      {"DataKeyboard", R"({"t":"Sequence","c":1})", "expected a string"},
      {"DataKeyboardResponse", R"({"t":"GetKeyState","c":"true"})", "expected a boolean"},
      {"DataKeyboardResponse", R"({"t":"KeyState","c":true})", "unknown variant `KeyState`, expected `GetKeyState`"},
      // privacy mode
      {"PrivacyModeState", R"([7,{"t":"OffByPeer"}])", "invalid length 2, expected a tuple of size 3"},
      {"PrivacyModeState", R"([7,{"t":"OffByPeer"},"abc",1])", "trailing characters"},
      {"PrivacyModeState", R"({"a":7})", "invalid type: map, expected a tuple of size 3"},
      {"PrivacyModeState", R"([7,["OffByPeer"],"abc"])", "invalid length 1, expected adjacently tagged enum PrivacyModeState"},
      {"PrivacyModeState", R"([7,{"t":"OffByPeer","c":0},"abc"])", "expected unit variant PrivacyModeState::OffByPeer"},
      {"PrivacyModeState", R"([2147483648,{"t":"OffUnknown"},"x"])", "expected i32"},
      {"PrivacyModeState", R"([7,{"t":"Off"},"x"])", "unknown variant `Off`, expected one of `OffSucceeded`, `OffByPeer`, `OffUnknown`"},
      {"PrivacyModeState", R"([7,"OffByPeer","x"])", "expected adjacently tagged enum PrivacyModeState"},
      {"PrivacyModeState", R"([7,{"c":null},"x"])", "missing field `t`"},
      {"PrivacyModeState", R"([7,{"c":0,"t":"OffByPeer"},"x"])", "expected unit variant PrivacyModeState::OffByPeer"},
      // portable service
      {"DataPortableService", R"(["Ping"])", "invalid length 1, expected adjacently tagged enum DataPortableService"},
      {"DataPortableService", R"({"t":"AuthToken"})", "missing field `c`"},
      {"DataPortableService", R"({"t":"Mouse","c":[[],1,"",2,true]})", "invalid length 5, expected a tuple of size 6"},
      {"DataPortableService", R"({"t":"Mouse","c":[[],1,"",2,true,false,1]})", "trailing characters"},
      {"DataPortableService", R"({"t":"Mouse","c":{}})", "invalid type: map, expected a tuple of size 6"},
      {"DataPortableService", R"({"t":"Pointer","c":[[]]})", "invalid length 1, expected a tuple of size 2"},
      {"DataPortableService", R"({"t":"Ping","c":1})", "expected unit variant DataPortableService::Ping"},
      {"DataPortableService", R"({"t":"ConnCount","c":-1})", "expected u64"},
      {"DataPortableService", R"([{"Ping":null},null])", "expected variant identifier"},
      {"DataPortableService", R"({"t":"ping"})", "unknown variant `ping`, expected one of `Ping`, `Pong`, `AuthToken`, `AuthResult`, `ConnCount`, `Mouse`, `Pointer`, `Key`, `RequestStart`, `WillClose`, `CmShowElevation`"},
      {"DataPortableService", "true", "expected adjacently tagged enum DataPortableService"},
      // switch sides
      {"SwitchSidesUuid", R"({"uuid":"u"})", "invalid type: map, expected tuple variant Data::SwitchSidesUuid"},
      {"SwitchSidesUuid", R"(["u","k","Check"])", "invalid length 3, expected tuple variant Data::SwitchSidesUuid with 4 elements"},
      {"SwitchSidesUuid", R"([])", "invalid length 0, expected tuple variant Data::SwitchSidesUuid with 4 elements"},
      {"SwitchSidesUuid", R"(["u","k","Check",null,1])", "trailing characters"},
      {"SwitchSidesUuid", R"(["u","k","Verify",null])", "unknown variant `Verify`, expected `Check` or `Consume`"},
      {"SwitchSidesUuid", R"(["u","k",0,null])", "expected value"},
      {"SwitchSidesUuid", R"(["u","k","Check","yes"])", "expected a boolean"},
      // trusted devices
      {"TrustedDeviceRequest", R"("Remove")", "invalid type: unit variant, expected newtype variant"},
      {"TrustedDeviceRequest", R"("Purge")", "unknown variant `Purge`, expected one of `List`, `Clear`, `Remove`, `Renew`"},
      {"TrustedDeviceRequest", ids31, "invalid length 31, expected an array of length 32"},
      {"TrustedDeviceRequest", ids33, "trailing characters"},
      {"TrustedDeviceRequest", id256, "expected u8"},
      {"TrustedDeviceRequest", R"({"Remove":["x"]})", "expected an array of length 32"},
      {"TrustedDeviceRequest", R"({"Remove":{}})", "expected a sequence"},
      {"TrustedDeviceRequest", R"({"List":1})", "expected unit"},
      {"TrustedDeviceRequest", R"({"List":null,"Clear":null})", "expected value"},
      {"TrustedDeviceRequest", R"(3)", "expected value"},
      {"TrustedDeviceResponse", R"({"Ok":"Devices"})", "invalid type: unit variant, expected newtype variant"},
      {"TrustedDeviceResponse", R"({"Err":1})", "expected a string"},
      {"TrustedDeviceResponse", R"("Ok")", "invalid type: unit variant, expected newtype variant"},
      {"TrustedDeviceResponse", R"({"Maybe":1})", "unknown variant `Maybe`, expected `Ok` or `Err`"},
      {"TrustedDeviceResponse", R"({"Ok":"Gone"})", "unknown variant `Gone`, expected `Done` or `Devices`"},
      {"TrustedDeviceResponse", R"({"Ok":{"Devices":"x","Done":null}})", "expected value"},
      // whiteboard
      {"Whiteboard", R"({"t":"Clear"})", "invalid type: map, expected a tuple of size 2"},
      {"Whiteboard", R"([""])", "invalid length 1, expected a tuple of size 2"},
      {"Whiteboard", R"(["",{"t":"Clear"},1])", "trailing characters"},
      {"Whiteboard", R"(["",{"t":"Cursor","c":{"x":1,"y":2,"argb":3,"text":""}}])", "missing field `btns`"},
      {"Whiteboard", R"(["",{"t":"Cursor","c":{"y":2,"argb":3,"btns":1}}])", "missing field `x`"},
      {"Whiteboard", R"(["",{"t":"Cursor","c":[1,2,3,4]}])", "invalid length 4, expected struct Cursor with 5 elements"},
      {"Whiteboard", R"(["",{"t":"Cursor","c":[1,2,3,4,"",5]}])", "trailing characters"},
      {"Whiteboard", R"(["",{"t":"Cursor","c":"x"}])", "invalid type: string \"x\", expected struct Cursor"},
      {"Whiteboard", R"(["",{"t":"Cursor"}])", "missing field `c`"},
      {"Whiteboard", R"(["",{"t":"Cursor","c":{"x":1,"y":2,"argb":-1,"btns":1,"text":""}}])", "expected u32"},
      {"Whiteboard", R"(["",{"t":"Cursor","c":{"x":1,"y":2,"argb":4294967296,"btns":1,"text":""}}])", "expected u32"},
      {"Whiteboard", R"(["",{"t":"Cursor","c":{"x":"1","y":2,"argb":0,"btns":1,"text":""}}])", "expected f32"},
      {"Whiteboard", R"(["",{"t":"Cursor","c":{"x":1,"x":1,"y":2,"argb":0,"btns":1,"text":""}}])", "duplicate field `x`"},
      {"Whiteboard", R"(["",{"t":"Clear","c":1}])", "expected unit variant CustomEvent::Clear"},
      {"Whiteboard", R"(["",["Exit"]])", "invalid length 1, expected adjacently tagged enum CustomEvent"},
      {"Whiteboard", R"(["",{"t":"Draw"}])", "unknown variant `Draw`, expected one of `Cursor`, `Clear`, `Exit`"},
      {"Whiteboard", R"(["",1])", "expected adjacently tagged enum CustomEvent"},
  };
  for (const auto& c : cases) {
    auto res = decoders.at(c.family)(c.text);
    ASSERT_FALSE(res) << c.family << " accepted " << c.text;
    EXPECT_THAT(res.error().message, HasSubstr(std::string(c.error))) << c.family << " " << c.text;
    EXPECT_THAT(res.error().message, ::testing::MatchesRegex(".* at line [0-9]+ column [0-9]+")) << c.text;
  }
}

TEST(IpcNestedRefusals, DeepValuesUnderUnknownKeysAreSkipped) {
  const std::string deep = std::string(500, '[') + std::string(500, ']');
  auto mouse = decode<DataMouse>(R"({"x":)" + deep + R"(,"t":"ScrollX","c":1})");
  ASSERT_TRUE(mouse) << mouse.error().message;
  auto fs = decode<FS>(R"({"t":"CancelWrite","c":{"id":1,"deep":)" + deep + "}}");
  ASSERT_TRUE(fs) << fs.error().message;
  // Malformed text under an unknown key is still a syntax error.
  EXPECT_FALSE(decode<DataMouse>(R"({"x":[1,],"t":"ScrollX","c":1})"));
}

}  // namespace
}  // namespace libkelvoran::ipc

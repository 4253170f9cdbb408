// The frame decoder: every variant reads alike with its content before or
// after the tag and in the array form; the buffered tree, its primitive
// readers and the rules that hold only for buffered content.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ipc/decoder.h"
#include "ipc_every_kind.h"
#include "support/spaced_json.h"

namespace ipc = libkelvoran::ipc;
namespace json = libkelvoran::ipc::json;
namespace data = libkelvoran::ipc::data;
using ipc::Data;
using Kind = json::Content::Kind;

namespace {

struct Sample {
  const char* name;
  std::string content;
};

// One readable content for each of the 61 variants (several for some).
const std::vector<Sample>& samples() {
  static const std::vector<Sample> all = {
      {"Login",
       R"({"id":1,"is_file_transfer":false,"is_view_camera":false,"is_terminal":true,"peer_id":"p","name":"n",)"
       R"("avatar":"","authorized":true,"port_forward":"","keyboard":true,"clipboard":true,"audio":true,"file":true,)"
       R"("file_transfer_enabled":true,"restart":true,"recording":false,"block_input":false,"privacy_mode":false,)"
       R"("from_switch":true})"},
      {"ChatMessage", R"({"text":"hi \"there\"\n\u00e9","x":[1,{"y":null}]})"},
      {"SwitchPermission", R"({"enabled":true,"name":"keyboard"})"},
      {"SystemInfo", R"("log_path: /tmp")"},
      {"SystemInfo", "null"},
      {"ClickTime", "-9223372036854775808"},
      {"MouseMoveTime", "9223372036854775807"},
      {"Authorize", "null"},
      {"Close", "null"},
      {"UserSid", "4294967295"},
      {"UserSid", "null"},
      {"OnlineStatus", "[-5,true]"},
      {"Config", R"(["id",null])"},
      {"Config", R"(["permanent-password","s"])"},
      {"Options", R"({"a":"b","c":"d","a":"e"})"},
      {"NatType", "-1"},
      {"ConfirmedKey", "[[1,2,255],[]]"},
      {"RawMessage", "[0,9,10,255]"},
      {"RawMessage", "[]"},
      {"Socks", R"({"proxy":"socks5://127.0.0.1:1080","username":"u","password":"p"})"},
      {"FS", R"({"t":"CreateDir","c":{"path":"/p","id":4}})"},
      {"FS", R"({"c":{"id":5,"conn_id":2},"t":"CancelRead"})"},
      {"FS", R"(["WriteBlock",{"id":1,"file_num":0,"data":"AB","compressed":false}])"},
      {"Test", "null"},
      {"SyncConfig",
       R"([{"id":"1","enc_id":"e","password":"p","salt":"s","key_pair":[[1],[2]],"key_confirmed":true,)"
       R"("keys_confirmed":{"a":true}},{"rendezvous_server":"r","nat_type":1,"serial":2,"unlock_pin":"",)"
       R"("trusted_devices":"x","trusted_devices_v2":{"a":1},"socks":null,"options":{"k":"v"}}])"},
      {"SyncConfig", R"([{"id":5,"options":{"a":"b","c":1}},{"nat_type":99999999999,"serial":1.5}])"},
      {"ClipboardFileEnabled", "true"},
      {"PrivacyModeState", R"([7,{"t":"OffSucceeded"},"abc"])"},
      {"PrivacyModeState", R"([7,{"c":null,"t":"OffByPeer"},"x"])"},
      {"TestRendezvousServer", "null"},
      {"Deployed", "null"},
      {"Keyboard", R"({"t":"KeyClick","c":{"Layout":"a"}})"},
      {"Keyboard", R"({"t":{"KeyDown":null},"c":{"Shift":null}})"},
      {"KeyboardResponse", R"({"t":"GetKeyState","c":true})"},
      {"Mouse", R"({"t":"ScrollY","c":-3})"},
      {"Mouse", R"({"t":"Refresh"})"},
      {"Mouse", R"({"c":null,"t":"Refresh"})"},
      {"Mouse", R"({"x":{},"c":[1,-2],"y":0,"t":"MoveTo"})"},
      {"Control", R"({"t":"Resolution","c":{"minx":0,"maxx":1919,"miny":0,"maxy":1079}})"},
      {"Theme", R"("\u0041\n\"q\"")"},
      {"Language", R"("de")"},
      {"Empty", "null"},
      {"Disconnected", "null"},
      {"DataPortableService", R"({"t":"ConnCount","c":3})"},
      {"DataPortableService", R"({"c":[[1],2],"t":"Pointer"})"},
      {"DataPortableService", R"({"t":"Mouse","c":[[1,2],-1,"m",4294967295,true,false]})"},
      {"SwitchSidesRequest", R"("req")"},
      {"SwitchSidesUuid", R"(["0f8fad5b-d9cb-469f-a165-70867728950e","k","Check",true])"},
      {"SwitchSidesBack", "null"},
      {"UrlLink", R"("https://localhost/x")"},
      {"VoiceCallIncoming", "null"},
      {"StartVoiceCall", "null"},
      {"VoiceCallResponse", "false"},
      {"CloseVoiceCall", R"("bye")"},
      {"FileTransferLog", R"(["transfer","{\"a\":1}"])"},
      {"CmErr", R"("oops")"},
      {"ReadJobInitResult", R"({"id":1,"file_num":2,"include_hidden":true,"conn_id":3,"result":{"Ok":[1,2]}})"},
      {"FileBlockFromCM", R"({"id":1,"file_num":2,"data":[1],"compressed":true,"conn_id":4})"},
      {"FileReadDone", R"({"id":1,"file_num":2,"conn_id":3})"},
      {"FileReadError", R"({"id":1,"file_num":0,"err":"denied","conn_id":3})"},
      {"FileDigestFromCM",
       R"({"id":1,"file_num":2,"last_modified":3,"file_size":18446744073709551615,"is_resume":false,"conn_id":5})"},
      {"AllFilesResult", R"({"id":1,"conn_id":2,"path":"/p","result":{"Err":"x"}})"},
      {"CheckHwcodec", "null"},
      {"VideoConnCount", "18446744073709551615"},
      {"VideoConnCount", "null"},
      {"WaylandScreencastRestoreToken", R"(["get",""])"},
      {"HwCodecConfig", R"("{\"a\":[1]}")"},
      {"TrustedDeviceManagement", R"({"Remove":[]})"},
      {"TrustedDeviceResponse", R"({"Ok":"Done"})"},
      {"SecurityConfigError", R"("refused")"},
      {"InstallOption", R"(["a","b"])"},
      {"ControllingSessionCount", "42"},
      {"SocksWs", R"([["p","u"],"Y"])"},
      {"SocksWs", "null"},
      {"HasNoActiveConns", "true"},
      {"Whiteboard", R"(["b",{"t":"Cursor","c":{"t":"Cursor","x":1.5,"y":-0.0,"argb":1,"btns":2,"text":""}}])"},
      {"Whiteboard", R"(["k",{"t":"Exit"}])"},
      {"ControlPermissionsRemoteModify", "null"},
  };
  return all;
}

std::optional<Data> decode(std::string_view text) { return ipc::decode_frame(text); }

std::string tag_first(const Sample& s) { return fmt::format(R"({{"t":"{}","c":{}}})", s.name, s.content); }
std::string content_first(const Sample& s) { return fmt::format(R"({{"c":{},"t":"{}"}})", s.content, s.name); }

std::string nested(int levels, std::string_view inner = "1") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

TEST(IpcDecoder, EveryVariantReadsAlikeInEveryForm) {
  std::set<std::string> covered;
  for (const auto& s : samples()) {
    covered.insert(s.name);
    const auto expected = decode(tag_first(s));
    ASSERT_TRUE(expected) << tag_first(s);
    EXPECT_EQ(expected->name(), s.name);
    const std::string forms[] = {
        content_first(s),
        fmt::format(R"(["{}",{}])", s.name, s.content),
        // Other keys before, between and after.
        fmt::format(R"( {{"x":[{{"y":[1e5,-0]}}],"c":{},"z":null,"t":"{}","w":{{}}}} )", s.content, s.name),
        fmt::format(R"({{"x":"c","t":{{"{}":null}},"y":[],"c":{},"z":true}})", s.name, s.content),
    };
    for (const auto& text : forms) {
      const auto got = decode(text);
      ASSERT_TRUE(got) << text;
      EXPECT_EQ(*got, *expected) << text;
      if (const auto* sync = got->get<data::SyncConfig>()) {
        EXPECT_EQ(sync->incomplete, expected->get<data::SyncConfig>()->incomplete) << text;
      }
      // What it reads from writes back to the same message.
      const auto again = decode(*got->write_json());
      ASSERT_TRUE(again) << *got->write_json();
      if (!got->get<data::SyncConfig>()) { EXPECT_EQ(*again, *got); }
    }
  }
  EXPECT_EQ(covered.size(), ipc::DATA_VARIANT_COUNT);
}

using test_support::spaced_out;

TEST(IpcDecoder, EveryKindReadsBackAsWrittenOnEveryRoute) {
  const auto& all = ipc_bench::every_kind_messages();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Data& message = all[i];
    ASSERT_EQ(message.index(), i);
    const auto text = message.write_json();
    ASSERT_TRUE(text) << message.name();
    // As written (the compact route), spaced out (the general one) and with
    // the content before its tag.
    EXPECT_EQ(decode(*text), message) << *text;
    EXPECT_EQ(decode(spaced_out(*text)), message) << spaced_out(*text);
    const std::string head = fmt::format(R"({{"t":"{}")", message.name());
    if (text->size() > head.size() + 1) {
      const std::string content = text->substr(head.size() + 5, text->size() - head.size() - 6);
      const std::string first = fmt::format(R"({{"c":{},"t":"{}"}})", content, message.name());
      EXPECT_EQ(decode(first), message) << first;
    }
  }
}

// Texts in the writer's compact form and next to it, at the edges of the
// one-pass reading: each reads (or is refused) as its spaced-out form, which
// only the general reader takes.
TEST(IpcDecoder, CompactFormReadsAsTheGeneralReaderReads) {
  const struct {
    const char* text;
    bool reads;
  } cases[] = {
      // Integers at the edges of their types, and numbers that are not plain.
      {R"({"t":"Mouse","c":{"t":"MoveTo","c":[2147483647,-2147483648]}})", true},
      {R"({"t":"Mouse","c":{"t":"MoveTo","c":[2147483648,0]}})", false},
      {R"({"t":"Mouse","c":{"t":"MoveTo","c":[-2147483649,0]}})", false},
      {R"({"t":"Mouse","c":{"t":"MoveTo","c":[-0,0]}})", false},
      {R"({"t":"Mouse","c":{"t":"MoveTo","c":[007,0]}})", false},
      {R"({"t":"Mouse","c":{"t":"MoveTo","c":[0,1.0]}})", false},
      {R"({"t":"Mouse","c":{"t":"MoveTo","c":[0,1e3]}})", false},
      {R"({"t":"Mouse","c":{"t":"MoveTo","c":[0,-]}})", false},
      {R"({"t":"Mouse","c":{"t":"MoveTo","c":[0]}})", false},
      {R"({"t":"Mouse","c":{"t":"MoveTo","c":[0,1,2]}})", false},
      {R"({"t":"Mouse","c":{"t":"MoveTo"}})", false},
      {R"({"t":"Mouse","c":{"t":"MoveTo","c":[1,2],"x":[3]}})", true},
      {R"({"t":"Mouse","c":{"t":"MoveTo","c":[1,2],"t":"MoveTo"}})", false},
      {R"({"t":"Mouse","c":{"t":"Jump","c":[1,2]}})", false},
      {R"({"t":"Mouse","c":{"t":"Refresh"}})", true},
      {R"({"t":"Mouse","c":{"t":"Refresh","c":null}})", true},
      {R"({"t":"Mouse","c":{"t":"Down","c":"Left"}})", true},
      {R"({"t":"Mouse","c":{"t":"Down","c":{"Left":null}}})", true},
      {R"({"t":"Mouse","c":{"t":"Down","c":"Middle-ish"}})", false},
      {R"({"t":"ClickTime","c":999999999999999999})", true},
      {R"({"t":"ClickTime","c":9223372036854775807})", true},
      {R"({"t":"ClickTime","c":9223372036854775808})", false},
      {R"({"t":"ClickTime","c":-9223372036854775808})", true},
      {R"({"t":"UserSid","c":4294967295})", true},
      {R"({"t":"UserSid","c":4294967296})", false},
      {R"({"t":"UserSid","c":-1})", false},
      {R"({"t":"UserSid","c":null})", true},
      {R"({"t":"NatType","c":12})", true},
      {R"({"t":"NatType","c":12,"c":13})", false},
      // Strings with escapes, beyond ASCII, with a control character.
      {R"({"t":"Theme","c":"da\"rk\u00e9"})", true},
      {"{\"t\":\"Theme\",\"c\":\"d\xc3\xa9\"}", true},
      {"{\"t\":\"Theme\",\"c\":\"d\tk\"}", false},
      {R"({"t":"Theme","c":"dark)", false},
      // Keys: a Layout of one character (ASCII or not), of none or two; Raw.
      {R"({"t":"Keyboard","c":{"t":"KeyDown","c":{"Layout":"a"}}})", true},
      {"{\"t\":\"Keyboard\",\"c\":{\"t\":\"KeyDown\",\"c\":{\"Layout\":\"\xc3\xa9\"}}}", true},
      {R"({"t":"Keyboard","c":{"t":"KeyDown","c":{"Layout":"\u00e9"}}})", true},
      {R"({"t":"Keyboard","c":{"t":"KeyDown","c":{"Layout":""}}})", false},
      {R"({"t":"Keyboard","c":{"t":"KeyDown","c":{"Layout":"ab"}}})", false},
      {R"({"t":"Keyboard","c":{"t":"KeyUp","c":{"Raw":65535}}})", true},
      {R"({"t":"Keyboard","c":{"t":"KeyUp","c":{"Raw":65536}}})", false},
      {R"({"t":"Keyboard","c":{"t":"KeyClick","c":"Alt"}})", true},
      {R"({"t":"Keyboard","c":{"t":"KeyClick","c":{"Alt":null}}})", true},
      {R"({"t":"Keyboard","c":{"t":"KeyClick","c":"Layout"}})", false},
      {R"({"t":"Keyboard","c":{"t":"KeyClick","c":{"Layout":"a","Raw":1}}})", false},
      // Records: in order, out of order, one missing, one twice, one unknown.
      {R"({"t":"SwitchPermission","c":{"name":"keyboard","enabled":true}})", true},
      {R"({"t":"SwitchPermission","c":{"enabled":true,"name":"keyboard"}})", true},
      {R"({"t":"SwitchPermission","c":{"name":"keyboard"}})", false},
      {R"({"t":"SwitchPermission","c":{"name":"keyboard","name":"k","enabled":true}})", false},
      {R"({"t":"SwitchPermission","c":{"name":"keyboard","enabled":true,"x":1}})", true},
      {R"({"t":"Control","c":{"t":"Resolution","c":{"minx":0,"maxx":1,"miny":2,"maxy":3}}})", true},
      {R"({"t":"Control","c":{"t":"Resolution","c":[0,1,2,3]}})", false},
      {R"({"t":"FS","c":{"t":"CreateDir","c":{"path":"/p","id":4}}})", true},
      // Pairs and tuples, optional values, nested families of each shape.
      {R"({"t":"OnlineStatus","c":[1766959200,true]})", true},
      {R"({"t":"OnlineStatus","c":[1766959200,true,1]})", false},
      {R"({"t":"OnlineStatus","c":[1766959200]})", false},
      {R"({"t":"HasNoActiveConns","c":null})", true},
      {R"({"t":"HasNoActiveConns","c":nul})", false},
      {R"({"t":"HasNoActiveConns","c":tru})", false},
      {R"({"t":"PrivacyModeState","c":[3,{"t":"OffByPeer"},"x"]})", true},
      {R"({"t":"PrivacyModeState","c":[3,{"t":"OffByPeer","c":null},"x"]})", true},
      {R"({"t":"PrivacyModeState","c":[3,{"t":"OffByPeer","c":1},"x"]})", false},
      {R"({"t":"DataPortableService","c":{"t":"ConnCount"}})", true},
      {R"({"t":"DataPortableService","c":{"t":"ConnCount","c":null}})", true},
      {R"({"t":"DataPortableService","c":{"t":"Mouse","c":[[1,2],-3,"t",4,true,false]}})", true},
      {R"({"t":"SwitchSidesUuid","c":["u","k","Consume",true]})", true},
      {R"({"t":"SwitchSidesUuid","c":["u","k",{"Consume":null},null]})", true},
      {R"({"t":"TrustedDeviceResponse","c":{"Ok":"Done"}})", true},
      {R"({"t":"TrustedDeviceResponse","c":{"Ok":{"Devices":"[]"}}})", true},
      {R"({"t":"TrustedDeviceResponse","c":{"Err":"no"}})", true},
      {R"({"t":"TrustedDeviceResponse","c":"Ok"})", false},
      {R"({"t":"Whiteboard","c":["b",{"t":"Cursor","c":{"t":"Cursor","x":1.5,"y":-2,"argb":1,"btns":0,"text":""}}]})",
       true},
      {R"({"t":"Whiteboard","c":["b",{"t":"Cursor","c":{"x":1.5,"y":-2,"argb":1,"btns":0,"text":""}}]})", true},
      {R"({"t":"Whiteboard","c":["b",{"t":"Cursor","c":{"t":"Other","x":1.5,"y":-2,"argb":1,"btns":0,"text":""}}]})",
       true},
      {R"({"t":"Whiteboard","c":["b",{"t":"Clear"}]})", true},
      // Configuration records: the fields the writer leaves out when empty,
      // a missing or forgiven field (the push is then marked incomplete).
      {R"({"t":"SyncConfig","c":null})", true},
      {R"({"t":"SyncConfig","c":[{"enc_id":"e","password":"p","salt":"s","key_pair":[[1],[2]],"key_confirmed":true,)"
       R"("keys_confirmed":{}},{"rendezvous_server":"r","nat_type":1,"serial":2,"unlock_pin":"","socks":null,)"
       R"("options":{}}]})",
       true},
      {R"({"t":"SyncConfig","c":[{"id":"i","enc_id":"e","password":"p","salt":"s","key_pair":[[1],[2]],)"
       R"("key_confirmed":true,"keys_confirmed":{"k":true}},{"rendezvous_server":"r","nat_type":1,"serial":2,)"
       R"("unlock_pin":"","trusted_devices":"t","trusted_devices_v2":{"a":[1,2.5]},)"
       R"("socks":{"proxy":"p","username":"u","password":"w"},"options":{"o":"v"}}]})",
       true},
      {R"({"t":"SyncConfig","c":[{"enc_id":"e","password":"p","key_pair":[[1],[2]],"key_confirmed":true,)"
       R"("keys_confirmed":{}},{"rendezvous_server":"r","nat_type":1,"serial":2,"unlock_pin":"","socks":null,)"
       R"("options":{}}]})",
       true},
      {R"({"t":"SyncConfig","c":[{"enc_id":"e","password":"p","salt":"s","key_pair":[[1],[2]],"key_confirmed":true,)"
       R"("keys_confirmed":{}},{"rendezvous_server":"r","nat_type":"x","serial":2,"unlock_pin":"",)"
       R"("socks":{"proxy":"p"},"options":{}}]})",
       true},
      {R"({"t":"SyncConfig","c":[{"enc_id":"e","password":"p","salt":"s","key_pair":[[1],[2]],"key_confirmed":true,)"
       R"("keys_confirmed":{}},{"rendezvous_server":"r","nat_type":1,"serial":2,"unlock_pin":"",)"
       R"("trusted_devices_v2":{"a":[1,)"
       R"(]},"socks":null,"options":{}}]})",
       false},
      // Units, and what may follow a content.
      {R"({"t":"Close"})", true},
      {R"({"t":"Close","c":null})", true},
      {R"({"t":"Close","c":nil})", false},
      {R"({"t":"Close","c":null,"t":"Close"})", false},
      {R"({"t":"Close"}x)", false},
  };
  for (const auto& c : cases) {
    const auto compact = decode(c.text);
    EXPECT_EQ(compact.has_value(), c.reads) << c.text;
    EXPECT_EQ(compact, decode(spaced_out(c.text))) << c.text;
  }
}

TEST(IpcDecoder, ContentFirstRefusesWhatTheTextRouteRefuses) {
  const Sample bad[] = {
      {"Close", "{}"},
      {"Close", "[]"},
      {"ChatMessage", R"(["hi"])"},
      {"ChatMessage", R"({"text":"a","text":"b"})"},
      {"ChatMessage", R"({})"},
      {"ClickTime", "5.0"},
      {"ClickTime", "-0"},
      {"ClickTime", R"("5")"},
      {"UserSid", "-1"},
      {"NatType", "2147483648"},
      {"RawMessage", "[0,256]"},
      {"RawMessage", "[-1]"},
      {"RawMessage", "[1.0]"},
      {"RawMessage", R"("AB")"},
      {"VoiceCallResponse", "1"},
      {"VoiceCallResponse", R"("true")"},
      {"FileTransferLog", R"(["a"])"},
      {"FileTransferLog", R"(["a","b","c"])"},
      {"InstallOption", R"(["a",1])"},
      {"VideoConnCount", "-1"},
      {"Theme", "null"},
      {"Config", R"(["id"])"},
      {"FS", R"({"t":"CreateDir","c":{"path":"/p"}})"},
      {"Keyboard", R"({"t":"Sequence"})"},
      {"SwitchSidesUuid", R"(["x","k","Check"])"},
      {"Whiteboard", R"(["k",{"c":null}])"},
      {"Authorize", "{}"},
      {"HasNoActiveConns", R"("yes")"},
  };
  for (const auto& s : bad) {
    EXPECT_FALSE(decode(tag_first(s))) << tag_first(s);
    EXPECT_FALSE(decode(content_first(s))) << content_first(s);
  }
}

// Held content also takes a variant index as a nested array tag and an empty
// map for a unit's null in a one-entry tag or single-key form.
TEST(IpcDecoder, HeldContentTakesIndexTagsAndEmptyMapUnits) {
  struct Case {
    Sample sample;
    bool content_first_reads;
  };
  const std::string resolution = R"({"minx":0,"maxx":1,"miny":2,"maxy":3})";
  const Case cases[] = {
      {{"Control", "[0," + resolution + "]"}, true},
      {{"Control", "[1," + resolution + "]"}, false},
      {{"Control", "[-1," + resolution + "]"}, false},
      {{"Control", "[0.0," + resolution + "]"}, false},
      {{"Mouse", R"([7,null])"}, true},
      {{"Mouse", R"([8,null])"}, false},
      {{"Mouse", R"({"t":{"Refresh":{}}})"}, true},
      {{"Mouse", R"({"t":{"Refresh":[]}})"}, false},
      {{"Mouse", R"({"t":{"Refresh":{"a":null}}})"}, false},
      {{"Mouse", R"({"t":7})"}, false},
      {{"FS", R"([6,{"id":1}])"}, true},
      {{"PrivacyModeState", R"([7,{"t":{"OffByPeer":{}}},"x"])"}, true},
      {{"PrivacyModeState", R"([7,[2,null],"x"])"}, true},
      {{"DataPortableService", R"([4,null])"}, true},
      {{"SwitchSidesUuid", R"(["a","b",{"Consume":{}},true])"}, true},
      {{"SwitchSidesUuid", R"(["a","b",{"Consume":[]},true])"}, false},
      {{"SwitchSidesUuid", R"(["a","b","check",null])"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(decode(tag_first(c.sample))) << tag_first(c.sample);
    EXPECT_EQ(decode(content_first(c.sample)).has_value(), c.content_first_reads) << content_first(c.sample);
  }
  // Read like the same content with the name.
  EXPECT_EQ(decode(content_first({"Control", "[0," + resolution + "]"})),
            decode(tag_first({"Control", R"({"t":"Resolution","c":)" + resolution + "}"})));
  EXPECT_EQ(decode(content_first({"SwitchSidesUuid", R"(["a","b",{"Consume":{}},true])"})),
            decode(tag_first({"SwitchSidesUuid", R"(["a","b",{"Consume":null},true])"})));
  EXPECT_EQ(decode(content_first({"Mouse", R"({"t":{"Refresh":{}}})"})), decode(R"({"t":"Mouse","c":{"t":"Refresh"}})"));
  // A nested content held on the text route takes them too; its tag stays text.
  EXPECT_TRUE(decode(R"({"t":"Control","c":{"c":{"minx":0,"maxx":1,"miny":2,"maxy":3},"t":"Resolution"}})"));
  EXPECT_FALSE(decode(R"({"t":"Mouse","c":{"c":null,"t":{"Refresh":{}}}})"));
}

// Forgiving fields of carried records take their default for any value on
// the held route, where the text route stops at a container.
TEST(IpcDecoder, HeldRecordsForgiveContainers) {
  const Sample cases[] = {
      {"Socks", R"({"proxy":"p","username":[],"password":"w"})"},
      {"Socks", R"({"proxy":{"a":[1]},"username":"u"})"},
      {"SyncConfig", R"([{"id":[],"salt":"s"},{}])"},
      {"SyncConfig", R"([{},{"nat_type":{},"options":{"a":["b"]},"serial":3}])"},
      {"SocksWs", R"([{"proxy":"p","username":[]},"Y"])"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(decode(tag_first(c))) << tag_first(c);
    EXPECT_TRUE(decode(content_first(c))) << content_first(c);
  }
  auto socks = decode(content_first(cases[0]));
  ASSERT_TRUE(socks && socks->get<data::Socks>() && socks->get<data::Socks>()->value);
  EXPECT_EQ(*socks->get<data::Socks>()->value, (ipc::Socks5Server{"p", "", "w"}));
  auto push = decode(content_first(cases[3]));
  ASSERT_TRUE(push && push->get<data::SyncConfig>());
  const auto& sync = *push->get<data::SyncConfig>();
  EXPECT_TRUE(sync.incomplete);  // the handler refuses it as on the text route
  ASSERT_TRUE(sync.value);
  EXPECT_EQ(sync.value->second.serial, 3);
  EXPECT_TRUE(sync.value->second.options.empty());
  // Still refused: broken JSON, a strict field, the record's shape.
  const Sample refused[] = {
      {"SyncConfig", R"([{"id":[}],{}])"},
      {"SyncConfig", R"([{},{"socks":5}])"},
      {"SyncConfig", R"([{"id":"a","id":[]},{}])"},
      {"SyncConfig", R"([{}])"},
      {"Socks", R"(["a","b","c","d"])"},
      // A forgiven value is still held as its tree would be.
      {"SyncConfig", R"([{},{"nat_type":[1e400]}])"},
      {"SyncConfig", R"([{},{"serial":{"a":"\udc00"}}])"},
      {"Socks", R"({"proxy":"p","username":)" + nested(126) + "}"},
  };
  for (const auto& c : refused) EXPECT_FALSE(decode(content_first(c))) << content_first(c);
}

TEST(IpcDecoder, EnvelopeFaultsAroundBufferedContent) {
  const std::string bad[] = {
      R"({"c":"x"})",                        // no tag
      R"({"c":"x","c":"y","t":"Theme"})",    // "c" twice before the tag
      R"({"c":"x","t":"Theme","t":"Theme"})",
      R"({"c":"x","t":"Theme","c":"x"})",
      R"({"c":"x","t":"theme"})",            // tag by case
      R"({"c":"x","t":{"Theme":{}}})",
      R"({"c":"x","t":{}})",
      R"({"c":"x","t":7})",
      R"({"c":"x","t":"Theme"}{"t":"Close"})",
      R"({"c":"x","t":"Theme",})",
      "\xEF\xBB\xBF{\"c\":\"x\",\"t\":\"Theme\"}",  // byte-order mark
      "{\"c\":\"\xC3\",\"t\":\"Theme\"}",           // not UTF-8
      "{\"z\":\"\xFF\",\"c\":\"x\",\"t\":\"Theme\"}",
  };
  for (const auto& text : bad) EXPECT_FALSE(decode(text)) << text;
  EXPECT_EQ(decode(" \t\r\n{\"c\":\"\\u0078\",\"t\":\"Th\\u0065me\"}\n "), Data(data::Theme{"x"}));
}

TEST(IpcDecoder, BufferedContentKeepsTheNestingBudgetAndNumberRules) {
  struct Case {
    std::string unknown;  // value of an unknown key inside a ChatMessage content
    bool content_first_reads;
  };
  // The content object is level 2 of the message, so 125 more levels fit.
  const Case cases[] = {
      {nested(125), true},
      {nested(126), false},
      {"1e308", true},
      {"1e400", false},
      {"-1e400", false},
      {"[1,2e999]", false},
      // A held string is a string of the tree: its escaped surrogates pair.
      {R"("\ud83d\ude00")", true},
      {R"("\ud800")", false},
      {R"(["a","\udc00"])", false},
      {R"({"\ud800x":1})", false},
      {R"({"k":{"z":"\ud800\u0041"}})", false},
  };
  for (const auto& c : cases) {
    const std::string content = R"({"text":"a","x":)" + c.unknown + "}";
    const Sample s{"ChatMessage", content};
    // The text route only skips the unknown value.
    EXPECT_EQ(decode(tag_first(s)), Data(data::ChatMessage{"a"})) << c.unknown;
    EXPECT_EQ(decode(content_first(s)).has_value(), c.content_first_reads) << c.unknown;
  }
  // A nested content before its own tag is held the same way.
  EXPECT_TRUE(decode(R"({"t":"FS","c":{"t":"CancelRead","c":{"id":5,"conn_id":2,"x":1e400}}})"));
  EXPECT_FALSE(decode(R"({"t":"FS","c":{"c":{"id":5,"conn_id":2,"x":1e400},"t":"CancelRead"}})"));
  EXPECT_TRUE(decode(fmt::format(R"({{"t":"FS","c":{{"t":"CancelRead","c":{{"id":5,"conn_id":2,"x":{}}}}}}})", nested(200))));
  EXPECT_TRUE(decode(fmt::format(R"({{"t":"FS","c":{{"c":{{"id":5,"conn_id":2,"x":{}}},"t":"CancelRead"}}}})", nested(124))));
  EXPECT_FALSE(decode(fmt::format(R"({{"t":"FS","c":{{"c":{{"id":5,"conn_id":2,"x":{}}},"t":"CancelRead"}}}})", nested(125))));
  // Under a key outside the content any depth is skipped.
  EXPECT_EQ(decode(fmt::format(R"({{"x":{},"c":"a","t":"Theme"}})", nested(500))), Data(data::Theme{"a"}));
}

TEST(IpcDecoder, ContentFirstFindsTheTagInOnePass) {
  // Held byte arrays: compact runs, spaced elements and elements that end a
  // run read alike in both orders, and what the tree refuses stays refused.
  struct Case {
    std::string content;
    std::optional<json::Bytes> bytes;
  };
  const Case cases[] = {
      {"[1,2,3]", json::Bytes{1, 2, 3}},
      {"[ 1, 2 ,3 ]", json::Bytes{1, 2, 3}},
      {"[]", json::Bytes{}},
      {"[1,2,256]", std::nullopt},
      {"[1,2,\"x\"]", std::nullopt},
      {"[1,[2],3]", std::nullopt},
      {"[1,2,1e400]", std::nullopt},
      {"[1,2,]", std::nullopt},
      {"[1,02]", std::nullopt},
  };
  for (const auto& c : cases) {
    const Sample s{"RawMessage", c.content};
    const auto expected = c.bytes ? std::optional<Data>(Data(data::RawMessage{*c.bytes})) : std::nullopt;
    EXPECT_EQ(decode(tag_first(s)), expected) << c.content;
    EXPECT_EQ(decode(content_first(s)), expected) << c.content;
  }
  // Other keys before, between and after; values of every kind inside the
  // held content, whose keys and strings look like the envelope's.
  const std::string content = R"({"text":"a \"t\":\"Close\"}","x":[1,2,{"t":"Theme","c":[3]}],"y":{"c":"}"}})";
  const std::string texts[] = {
      R"({"c":)" + content + R"(,"t":"ChatMessage"})",
      R"({"a":[1,{"c":2}],"c":)" + content + R"(,"b":"t","t":"ChatMessage","z":{}})",
      R"({ "c" : )" + content + R"( , "t" : "ChatMessage" })",
  };
  for (const auto& text : texts) EXPECT_EQ(decode(text), Data(data::ChatMessage{"a \"t\":\"Close\"}"})) << text;
}

TEST(IpcDecoder, LoneSurrogateInASkippedValueKeepsTheFrame) {
  EXPECT_EQ(decode(R"({"x":"\ud800","t":"Theme","c":"a"})"), Data(data::Theme{"a"}));
  EXPECT_EQ(decode(R"({"t":"ChatMessage","c":{"text":"a","x":["\udc00"]}})"), Data(data::ChatMessage{"a"}));
  // Where the text is used the pair is still required.
  EXPECT_FALSE(decode(R"({"t":"Theme","c":"\ud800"})"));
}

TEST(IpcDecoder, TreeNodeKinds) {
  struct Case {
    const char* text;
    Kind kind;
  };
  const Case cases[] = {
      {"null", Kind::Null},       {"true", Kind::Bool},       {"5", Kind::Unsigned},
      {"-5", Kind::Signed},       {"5.0", Kind::Real},        {"-0", Kind::Real},
      {"18446744073709551616", Kind::Real},                   {"-9223372036854775809", Kind::Real},
      {"1e2", Kind::Real},        {R"("a\u0062")", Kind::Text}, {"[1,[]]", Kind::Sequence},
      {R"({"a":1})", Kind::Map},
  };
  for (const auto& c : cases) {
    json::Reader r(c.text);
    auto tree = json::read_content(r);
    ASSERT_TRUE(tree) << c.text;
    EXPECT_EQ(tree->kind, c.kind) << c.text;
  }
  json::Reader dup(R"({"k":1,"j":null,"k":"x"})");
  auto map = json::read_content(dup);
  ASSERT_TRUE(map);
  ASSERT_EQ(map->map_size(), 3u);
  EXPECT_EQ(map->map_key(0).text, "k");
  EXPECT_EQ(map->map_key(2).text, "k");
  EXPECT_EQ(map->map_value(2).text, "x");

  // Small integers first, then other elements: all kept in order.
  json::Reader mixed(R"([1,255,-1,[2],"x"])");
  auto seq = json::read_content(mixed);
  ASSERT_TRUE(seq);
  ASSERT_EQ(seq->size(), 5u);
  ASSERT_EQ(seq->items.size(), 5u);
  EXPECT_EQ(seq->items[1].u, 255u);
  EXPECT_EQ(seq->items[2].i, -1);
  EXPECT_EQ(seq->items[3].size(), 1u);
  EXPECT_EQ(seq->items[4].text, "x");

  for (const char* bad : {"01", "1.", "-", "[1,]", "[1 2]", R"({"a" 1})", R"({1:2})", "nul", "\"\x01\"", "1e400",
                          R"("\ud800")", "+1", "", "]"}) {
    json::Reader r(bad);
    EXPECT_FALSE(json::read_content(r)) << bad;
  }
  // The reader's budget: 127 open levels at most.
  const std::string deepest = nested(127), too_deep = nested(128);
  json::Reader at_limit(deepest);
  EXPECT_TRUE(json::read_content(at_limit));
  json::Reader over(too_deep);
  EXPECT_FALSE(json::read_content(over));
}

json::Content tree(std::string_view text) {
  json::Reader r(text);
  auto t = json::read_content(r);
  EXPECT_TRUE(t) << text;
  return t ? std::move(*t) : json::Content{};
}

TEST(IpcDecoder, PrimitiveReaders) {
  EXPECT_EQ(json::i32_from_content(tree("2147483647")), 2147483647);
  EXPECT_EQ(json::i32_from_content(tree("-2147483648")), -2147483647 - 1);
  EXPECT_EQ(json::u32_from_content(tree("4294967295")), 4294967295u);
  EXPECT_EQ(json::i64_from_content(tree("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(json::u64_from_content(tree("18446744073709551615")), UINT64_MAX);
  EXPECT_EQ(json::f32_from_content(tree("3")), 3.0f);
  EXPECT_EQ(json::f32_from_content(tree("-2")), -2.0f);
  EXPECT_EQ(json::f32_from_content(tree("0.5")), 0.5f);
  EXPECT_EQ(json::f32_from_content(tree("1e300")), std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::signbit(*json::f32_from_content(tree("-0.0"))));
  EXPECT_EQ(json::bytes_from_content(tree("[]")), json::Bytes{});
  EXPECT_EQ(json::bytes_from_content(tree("[0,255]")), (json::Bytes{0, 255}));
  EXPECT_EQ(json::string_pair_from_content(tree(R"(["a","b"])")), (std::pair<std::string, std::string>{"a", "b"}));
  EXPECT_EQ(json::option_string_from_content(tree("null")).value(), std::optional<std::string>{});
  EXPECT_EQ(json::option_string_from_content(tree(R"("x")")).value(), std::optional<std::string>{"x"});
  EXPECT_EQ(json::option_bool_from_content(tree("false")).value(), std::optional<bool>{false});
  EXPECT_TRUE(json::unit_variant_from_content(tree("null")));
  EXPECT_EQ(json::string_from_content(tree(R"("t")")), "t");

  struct Refusal {
    const char* reader;
    const char* text;
  };
  const Refusal refused[] = {
      {"i32", "2147483648"}, {"i32", "-2147483649"}, {"i32", "2.0"},  {"i32", R"("1")"}, {"i32", "null"},
      {"u32", "4294967296"}, {"u32", "-1"},          {"i64", "9223372036854775808"},      {"i64", "1.5"},
      {"u64", "-1"},         {"u64", "-0"},          {"f32", R"("1")"}, {"f32", "null"},
      {"bytes", "[0,256]"},  {"bytes", "[1,2,300]"}, {"pair", "[1,2]"},  {"bytes", "[-1]"},      {"bytes", "[1.0]"}, {"bytes", R"("AB")"}, {"bytes", "{}"},
      {"pair", R"(["a"])"},  {"pair", R"(["a","b","c"])"}, {"pair", R"(["a",1])"}, {"pair", R"({"a":"b"})"},
      {"bool", "1"},         {"bool", R"("true")"},  {"bool", "null"},
      {"option_bool", "0"},  {"option_string", "[]"}, {"string", "[116]"},
      {"unit", "{}"},        {"unit", "[]"},         {"unit", "false"},
  };
  for (const auto& r : refused) {
    const std::string_view k = r.reader;
    json::Content c = tree(r.text);
    bool ok = true;
    if (k == "i32") ok = json::i32_from_content(std::move(c)).has_value();
    else if (k == "u32") ok = json::u32_from_content(std::move(c)).has_value();
    else if (k == "i64") ok = json::i64_from_content(std::move(c)).has_value();
    else if (k == "u64") ok = json::u64_from_content(std::move(c)).has_value();
    else if (k == "f32") ok = json::f32_from_content(std::move(c)).has_value();
    else if (k == "bytes") ok = json::bytes_from_content(std::move(c)).has_value();
    else if (k == "pair") ok = json::string_pair_from_content(std::move(c)).has_value();
    else if (k == "bool") ok = json::bool_from_content(std::move(c)).has_value();
    else if (k == "option_bool") ok = json::option_bool_from_content(std::move(c)).has_value();
    else if (k == "option_string") ok = json::option_string_from_content(std::move(c)).has_value();
    else if (k == "string") ok = json::string_from_content(std::move(c)).has_value();
    else if (k == "unit") ok = json::unit_variant_from_content(std::move(c)).has_value();
    else ADD_FAILURE() << k;
    EXPECT_FALSE(ok) << r.reader << " " << r.text;
  }
}

TEST(IpcDecoder, ForgivenConfigurationFieldMarksAContentFirstPush) {
  const Sample push{"SyncConfig", R"([{"id":5,"options":{"a":"b","c":1}},{"nat_type":99999999999,"serial":1.5}])"};
  for (const auto& text : {tag_first(push), content_first(push)}) {
    auto d = decode(text);
    ASSERT_TRUE(d) << text;
    ASSERT_TRUE(d->get<data::SyncConfig>());
    EXPECT_TRUE(d->get<data::SyncConfig>()->incomplete) << text;
  }
  // A held proxy record whose username is a container reads as the empty
  // text, and marks the push so that the stored credentials survive.
  const std::string records =
      R"([{"enc_id":"","password":"","salt":"","key_pair":[[],[]],"key_confirmed":false,"keys_confirmed":{}},)"
      R"({"rendezvous_server":"","nat_type":0,"serial":0,"unlock_pin":"","options":{},"socks":)";
  for (const auto& [socks, incomplete] : {std::pair{R"({"proxy":"p","username":"u","password":"w"})", false},
                                          std::pair{R"({"proxy":"p","username":[],"password":"w"})", true}}) {
    const Sample sample{"SyncConfig", records + socks + "}]"};
    auto d = decode(content_first(sample));
    ASSERT_TRUE(d && d->get<data::SyncConfig>()) << socks;
    EXPECT_EQ(d->get<data::SyncConfig>()->incomplete, incomplete) << socks;
  }
}

}  // namespace

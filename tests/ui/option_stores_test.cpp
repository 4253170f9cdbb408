// The stand-in core's option stores and configuration answers, driven
// through KelvoranImpl as the pages call them, and the option keys.
#include <functional>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge_test_support.h"
#include "core_calls_fixture.h"
#include "generated_bridge/kelvoran_impl.h"
#include "generated_bridge/option_keys.h"
#include "stand_in_core.h"
#include "support/temp_dir.h"

namespace core = stand_in::core;
namespace keys = ui::option_keys;
using namespace ui::bridge;
using bridge_test::waitUntil;

namespace {

// Adds nothing of its own; the impl pointer and await that the tests use come from the base.
class OptionStores : public CoreCalls {};

// One writer and one reader per store, as the pages use them.
struct StoreCase {
  const char* name;
  core::Store store;
  // Empty for the stores that are not kept per peer. Where it is set, it is the peer id that write
  // and read have built in, so that storedOption looks in the same place.
  const char* peer;
  // Both functions get the fixture as well as the bridge, because the asynchronous calls have to
  // go through its await.
  std::function<void(OptionStores&, KelvoranImpl&, const std::string&, const std::string&)> write;
  std::function<std::string(OptionStores&, KelvoranImpl&, const std::string&)> read;
};

// Each case goes through the bridge calls that belong to its store, except that the built-in one
// is written straight into the core. Store::Peer appears twice with different ids, which shows
// that peers are kept apart within one store.
std::vector<StoreCase> storeCases() {
  return {
      {"global", core::Store::Global, "",
       [](auto& t, auto& b, auto& k, auto& v) { t.await(b.mainSetOption(k, v)); },
       [](auto& t, auto& b, auto& k) {
         // The synchronous and the asynchronous call have to agree, so every read of this store
         // compares the two on the way.
         const auto sync = b.mainGetOptionSync(k);
         EXPECT_EQ(t.await(b.mainGetOption(k)), sync);
         return sync;
       }},
      {"local", core::Store::Local, "",
       [](auto& t, auto& b, auto& k, auto& v) { t.await(b.mainSetLocalOption(k, v)); },
       [](auto&, auto& b, auto& k) { return b.mainGetLocalOption(k); }},
      {"UI-side local", core::Store::LocalUi, "",
       [](auto& t, auto& b, auto& k, auto& v) { t.await(b.setLocalUiOption(k, v)); },
       [](auto&, auto& b, auto& k) { return b.getLocalUiOption(k); }},
      {"user default", core::Store::UserDefault, "",
       [](auto& t, auto& b, auto& k, auto& v) { t.await(b.mainSetUserDefaultOption(k, v)); },
       [](auto&, auto& b, auto& k) { return b.mainGetUserDefaultOption(k); }},
      {"built-in", core::Store::Builtin, "",
       [](auto&, auto&, auto& k, auto& v) { core::setStoredOption(core::Store::Builtin, k, v); },  // set by the build
       [](auto&, auto& b, auto& k) { return b.mainGetBuildinOption(k); }},
      {"peer 1", core::Store::Peer, "111",
       [](auto& t, auto& b, auto& k, auto& v) { t.await(b.mainSetPeerOption("111", k, v)); },
       [](auto& t, auto& b, auto& k) {
         // The same comparison for the peer options; the case for the second peer needs only the
         // synchronous call.
         const auto sync = b.mainGetPeerOptionSync("111", k);
         EXPECT_EQ(t.await(b.mainGetPeerOption("111", k)), sync);
         return sync;
       }},
      {"peer 2", core::Store::Peer, "222",
       [](auto& t, auto& b, auto& k, auto& v) { t.await(b.mainSetPeerOption("222", k, v)); },
       [](auto&, auto& b, auto& k) { return b.mainGetPeerOptionSync("222", k); }},
      {"UI-side peer", core::Store::PeerUi, "111",
       [](auto&, auto& b, auto& k, auto& v) { b.mainSetPeerUiOptionSync("111", k, v); },
       [](auto&, auto& b, auto& k) { return b.mainGetPeerUiOptionSync("111", k); }},
  };
}

TEST_F(OptionStores, EachStoreKeepsItsOwnValuesAndTheEmptyTextRemovesThem) {
  const auto cases = storeCases();
  // One key for all stores, so that a value landing in the wrong store shows up under the same
  // name.
  const std::string key = "shared-key";
  // Each store is read just before its own write. A write that leaked into a store further down
  // the list would already be found here as a value that should be unset.
  for (const auto& c : cases) {
    EXPECT_EQ(c.read(*this, *impl, key), "") << c.name << ": unset reads as the empty text";
    c.write(*this, *impl, key, std::string("value of ") + c.name);
  }
  // A second pass once everything is written: it finds a later write that replaced an earlier
  // store's value. Each value names its store, so a failure tells where it came from.
  for (const auto& c : cases) {
    EXPECT_EQ(c.read(*this, *impl, key), std::string("value of ") + c.name) << c.name;
    // Looks into the core directly, past the bridge, so a reader and a writer that shared the same
    // wrong store would not pass.
    EXPECT_EQ(core::storedOption(c.store, key, c.peer), std::string("value of ") + c.name) << c.name;
  }
  for (const auto& c : cases) {
    c.write(*this, *impl, key, "");
    EXPECT_EQ(c.read(*this, *impl, key), "") << c.name;
    // The bridge answers "" for both a missing and an empty value; only the core can show that the
    // entry is really gone.
    EXPECT_EQ(core::storedOption(c.store, key, c.peer), std::nullopt) << c.name << ": removed, not stored empty";
  }
  // Asking about a peer the core does not know answers the empty text and
  // does not make it known.
  EXPECT_EQ(impl->mainGetPeerOptionSync("999", "alias"), "");
  EXPECT_EQ(impl->mainGetPeerUiOptionSync("999", "wm_remote"), "");
  // Checked after the two questions above, which must not have left an entry for peer 999 behind.
  EXPECT_EQ(core::storedOption(core::Store::Peer, "alias", "999"), std::nullopt);
}

TEST_F(OptionStores, AllGlobalOptionsAsOneObjectAndTheAliasAsAPeerOption) {
  // With nothing set the answer is an empty object and not an empty text, so it can always be
  // parsed.
  EXPECT_EQ(nlohmann::json::parse(await(impl->mainGetOptions())), nlohmann::json::object());
  await(impl->mainSetOption(std::string(keys::global::kCustomRendezvousServer), "10.0.0.5"));
  // The value holds a quotation mark and a two-byte UTF-8 letter. It comes back whole only if the
  // core escapes it properly when it builds the JSON text.
  await(impl->mainSetOption(std::string(keys::global::kKey), "k\"ey\xc3\xa9"));
  await(impl->mainSetLocalOption(std::string(keys::local::kTheme), "dark"));  // another store
  EXPECT_EQ(nlohmann::json::parse(await(impl->mainGetOptions())),
            (nlohmann::json{{"custom-rendezvous-server", "10.0.0.5"}, {"key", "k\"ey\xc3\xa9"}}));

  // The alias has a setter of its own, but it has to land in the peer store under the ordinary
  // alias key.
  await(impl->mainSetPeerAlias("111", "Office"));
  EXPECT_EQ(impl->mainGetPeerOptionSync("111", std::string(keys::peer::kAlias)), "Office");
}

TEST_F(OptionStores, FixedKeysAndEnvironment) {
  EXPECT_FALSE(impl->mainIsOptionFixed("proxy-url"));
  core::setFixedOption("proxy-url");
  // Fixing a key affects that key alone: "api-server" is still free afterwards.
  EXPECT_TRUE(impl->mainIsOptionFixed("proxy-url"));
  EXPECT_FALSE(impl->mainIsOptionFixed("api-server"));

  {
    // Without a value the variable is taken out of the environment for this block, so the test
    // does not depend on the shell it is run from. The core answers a missing variable with the
    // empty text.
    qexa_test::ScopedEnv unset(std::string(keys::env::kDisableKelvoranRestoreWindowPosition), std::nullopt);
    EXPECT_EQ(impl->mainGetEnv(), "");
  }
  {
    qexa_test::ScopedEnv set(std::string(keys::env::kDisableKelvoranRestoreWindowPosition), "1");
    EXPECT_EQ(impl->mainGetEnv(), "1");
  }
  // Removed from the process first; otherwise a value from outside would spoil the check at the
  // end that getenv finds nothing.
  qexa_test::ScopedEnv admin(std::string(keys::env::kIsTerminalAdmin), std::nullopt);
  impl->mainSetEnv();
  EXPECT_EQ(core::coreEnvironment("IS_TERMINAL_ADMIN"), "Y");
  EXPECT_EQ(std::getenv("IS_TERMINAL_ADMIN"), nullptr) << "the core keeps its environment to itself";
}

TEST_F(OptionStores, ProxyIsStoredAsThreeTextsAndAnEmptyAddressClearsIt) {
  EXPECT_TRUE(await(impl->mainGetSocks()).empty());
  EXPECT_FALSE(await(impl->mainGetProxyStatus()));
  // The order is address, user, password, and the list comes back in the same order.
  await(impl->mainSetSocks("socks5://127.0.0.1:1080", "user", "secret"));
  EXPECT_EQ(await(impl->mainGetSocks()), (std::vector<std::string>{"socks5://127.0.0.1:1080", "user", "secret"}));
  EXPECT_TRUE(await(impl->mainGetProxyStatus()));
  // An empty address clears the whole proxy even though a user and a password are given: the
  // answer is an empty list, not three texts with an empty first one.
  await(impl->mainSetSocks("", "user", "secret"));
  EXPECT_TRUE(await(impl->mainGetSocks()).empty());
  EXPECT_FALSE(await(impl->mainGetProxyStatus()));
}

TEST_F(OptionStores, ServerAddressesTheApiServerAndThePublicServer) {
  // The bridge answers with a text that is empty when the address is fine, so the check below
  // compares emptiness with valid. The rows mark the edges: ports 0 and 65536 are refused, as are
  // "12a" and a colon with no port, and an IPv6 address needs its closing bracket.
  struct Validity {
    const char* server;
    bool valid;
  } validity[] = {
      {"10.0.0.5", true},     {"host.lan:21116", true}, {"[::1]:21116", true}, {"http://127.0.0.1:3128", true},
      {"", false},            {"host:0", false},        {"host:65536", false}, {"host:12a", false},
      {"a b", false},         {"[::1", false},          {"host:", false},
  };
  for (const auto& v : validity)
    EXPECT_EQ(await(impl->mainTestIfValidServer(v.server, true)).empty(), v.valid) << v.server;

  // An explicit API address wins and loses its trailing slash. Otherwise it is built from the
  // rendezvous server: port 21114 when none is given, else two below the given port, so 30000
  // leads to 29998. Whether the server counts as public depends on the rendezvous option alone, as
  // the last row shows.
  struct Api {
    const char* rendezvous;
    const char* api;
    const char* expected;
    bool isPublic;
  } apis[] = {
      {"", "", "", true},  // no public default in the stand-in
      {"10.0.0.5", "", "http://10.0.0.5:21114", false},
      {"10.0.0.5:30000", "", "http://10.0.0.5:29998", false},
      {"[fe80::1]", "", "http://[fe80::1]:21114", false},
      {"10.0.0.5", "https://api.lan/", "https://api.lan", false},
      {"", "http://127.0.0.1:8080", "http://127.0.0.1:8080", true},
  };
  for (const auto& a : apis) {
    // Both options are written for every row, empty ones too, so that nothing is left over from
    // the row before.
    await(impl->mainSetOption("custom-rendezvous-server", a.rendezvous));
    await(impl->mainSetOption("api-server", a.api));
    EXPECT_EQ(await(impl->mainGetApiServer()), a.expected) << a.rendezvous << " " << a.api;
    EXPECT_EQ(await(impl->mainIsUsingPublicServer()), a.isPublic) << a.rendezvous;
  }
}

TEST_F(OptionStores, CommonKeysAnswerTheirQueries) {
  // The rows run in order and must stay so: asking for the transfer job id uses one up, hence "1"
  // and then "2". The keys built from a prefix carry their argument in the key itself. Resolving
  // an API server takes a JSON pair and reports errors as a JSON object, while the download keys
  // answer with plain text beginning with "error:".
  struct Case {
    std::string key;
    std::string answer;
  } cases[] = {
      {std::string(keys::common::kIsPrinterInstalled), "false"},
      {std::string(keys::common::kIsSupportPrinterDriver), "false"},
      {std::string(keys::common::kPermanentPasswordSet), "false"},
      {std::string(keys::common::kTransferJobId), "1"},
      {std::string(keys::common::kTransferJobId), "2"},  // a fresh id every time
      {std::string(keys::common::kResolveApiServerPrefix) + R"(["https://api.lan/",""])", R"({"url":"https://api.lan"})"},
      {std::string(keys::common::kResolveApiServerPrefix) + R"(["","10.0.0.5"])", R"({"url":"http://10.0.0.5:21114"})"},
      {std::string(keys::common::kResolveApiServerPrefix) + R"(["",""])", R"({"error":"No API server"})"},
      {std::string(keys::common::kResolveApiServerPrefix) + R"(["ftp://x",""])",
       R"({"error":"The API server must begin with http:// or https://"})"},
      {std::string(keys::common::kResolveApiServerPrefix) + "not json", R"({"error":"expected [api, custom]"})"},
      {std::string(keys::common::kVerifiedDownloadUrlPrefix) + "https://127.0.0.1/a.dmg", "https://127.0.0.1/a.dmg"},
      {std::string(keys::common::kVerifiedDownloadUrlPrefix) + "http://127.0.0.1/a.dmg",
       "error:The download address is not an HTTPS address"},
      {std::string(keys::common::kDownloadDataPrefix) + "7", "error:Downloader not found"},
      {"no-such-key", ""},
  };
  // A key that nobody knows is no error; it answers the empty text like an option that is not set.
  for (const auto& c : cases) {
    EXPECT_EQ(impl->mainGetCommonSync(c.key), c.answer) << c.key;
  }
  // The asynchronous call has to give the same answer as the synchronous one in the table.
  EXPECT_EQ(await(impl->mainGetCommon(std::string(keys::common::kIsPrinterInstalled))), "false");
  EXPECT_EQ(await(impl->mainGetCommon(std::string(keys::common::kGnomeMonitorLayoutMode))), "");
}

TEST_F(OptionStores, DownloadCommandsAnswerThroughGlobalEvents) {
  // Kept in order of arrival, because the checks below go by position.
  std::vector<nlohmann::json> events;
  auto stream = impl->startGlobalEventStream("main");
  auto sub = stream.listen([&](std::string e) { events.push_back(nlohmann::json::parse(e)); });
  // Commands are sent only once the core knows of the stream; an event sent earlier would have no
  // listener.
  ASSERT_TRUE(waitUntil([] { return !core::globalStreamAppTypes().empty(); }));

  await(impl->mainSetCommon(std::string(keys::common::kDownloadNewVersion), "https://127.0.0.1/new.dmg"));
  // The awaited command does not carry the outcome. The id of the new download comes with this
  // event, and the later queries need it.
  ASSERT_TRUE(waitUntil([&] { return events.size() == 1; }));
  EXPECT_EQ(events[0]["name"], "download-new-version");
  const std::string id = events[0]["id"];
  // Nothing listens on that port: the real fetch fails and says why.
  nlohmann::json data;
  // Asks again until the failure is recorded. While the fetch is running the error is not a text,
  // so the poll goes on; data keeps the last answer for the checks that follow.
  ASSERT_TRUE(waitUntil([&] {
    data = nlohmann::json::parse(impl->mainGetCommonSync(std::string(keys::common::kDownloadDataPrefix) + id));
    return data["error"].is_string();
  }));
  // No answer ever arrived, so the size stays unknown, which is null and not 0. A failed download
  // also does not count as finished.
  EXPECT_TRUE(data["total_size"].is_null());
  EXPECT_EQ(data["downloaded_size"], 0);
  EXPECT_EQ(data["finished"], false);

  // Cancelling drops the record of the download, so its id then answers just like one that never
  // existed.
  await(impl->mainSetCommon(std::string(keys::common::kCancelDownloader), id));
  EXPECT_EQ(await(impl->mainGetCommon(std::string(keys::common::kDownloadDataPrefix) + id)),
            "error:Downloader not found");

  await(impl->mainSetCommon(std::string(keys::common::kDownloadNewVersion), "http://127.0.0.1/new.dmg"));
  await(impl->mainSetCommon(std::string(keys::common::kUpdateMe), "https://127.0.0.1/new.dmg"));
  // Three in all with the first download's event, so the cancelling above has sent none of its
  // own.
  ASSERT_TRUE(waitUntil([&] { return events.size() == 3; }));
  EXPECT_EQ(events[1]["name"], "download-new-version");
  // The plain http address is refused before any download is created, so the event has an error
  // but no id to ask about.
  EXPECT_FALSE(events[1].contains("id"));
  EXPECT_TRUE(events[1]["error"].is_string());
  EXPECT_EQ(events[2]["name"], "update-me");
  EXPECT_TRUE(events[2]["error"].is_string());
  // The listener writes to the local vector, so it is detached before that goes out of scope.
  sub.cancel();
}

TEST_F(OptionStores, SessionSettingsFollowTheUserDefaultsUntilTheSessionSetsThem) {
  // Two sessions: a gets settings of its own, and b shows that they do not spread to other
  // sessions or to the defaults.
  const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
  EXPECT_EQ(await(impl->sessionGetViewStyle(a)), std::nullopt);
  EXPECT_EQ(await(impl->sessionGetTrackpadSpeed(a)), std::nullopt);
  await(impl->mainSetUserDefaultOption(std::string(keys::user_default::kViewStyle), "adaptive"));
  await(impl->mainSetUserDefaultOption(std::string(keys::user_default::kTrackpadSpeed), "abc"));  // unreadable
  await(impl->mainSetUserDefaultOption(std::string(keys::user_default::kShowRemoteCursor), "Y"));
  EXPECT_EQ(await(impl->sessionGetViewStyle(a)), "adaptive");
  // The default "abc" is not a number, so the speed reads as not set, just as it did before there
  // was a default.
  EXPECT_EQ(await(impl->sessionGetTrackpadSpeed(a)), std::nullopt);

  await(impl->sessionSetViewStyle(a, "original"));
  await(impl->sessionSetTrackpadSpeed(a, -20));
  await(impl->sessionSetCustomImageQuality(a, 73));
  EXPECT_EQ(await(impl->sessionGetViewStyle(a)), "original");
  // Session b still follows the user default after a has chosen its own style.
  EXPECT_EQ(await(impl->sessionGetViewStyle(b)), "adaptive");
  EXPECT_EQ(await(impl->sessionGetTrackpadSpeed(a)), -20);
  EXPECT_EQ(await(impl->sessionGetCustomImageQuality(a)), (std::vector<int32_t>{73}));

  // Toggle, then read back what the core holds.
  EXPECT_TRUE(impl->sessionGetToggleOptionSync(a, "show_remote_cursor"));
  // The option starts as on because the user default is "Y". The first toggle stores the opposite
  // for session a only, so b still reads true.
  await(impl->sessionToggleOption(a, "show_remote_cursor"));
  EXPECT_FALSE(impl->sessionGetToggleOptionSync(a, "show_remote_cursor"));
  EXPECT_EQ(await(impl->sessionGetToggleOption(a, "show_remote_cursor")), false);
  EXPECT_TRUE(impl->sessionGetToggleOptionSync(b, "show_remote_cursor"));
  await(impl->sessionToggleOption(a, "show_remote_cursor"));
  // After the second toggle the same option read as text gives "Y", the form the user default was
  // written in.
  EXPECT_EQ(await(impl->sessionGetOption(a, "show_remote_cursor")), "Y");
}

TEST(OptionKeys, EveryKeyBelongsToOneStoreAndIsNamedOnce) {
  // The order here is also the order of the numbers in the sum further down.
  const std::vector<std::pair<const char*, std::span<const std::string_view>>> stores = {
      {"global", keys::global::kKeys},     {"local", keys::local::kKeys},
      {"local_ui", keys::local_ui::kKeys}, {"user_default", keys::user_default::kKeys},
      {"builtin", keys::builtin::kKeys},   {"peer", keys::peer::kKeys},
      {"common", keys::common::kKeys},     {"env", keys::env::kKeys},
  };
  // One set for all the stores, so a key listed in two of them fails just like one listed twice in
  // the same store.
  std::set<std::string_view> seen;
  size_t total = 0;
  for (const auto& [store, list] : stores) {
    EXPECT_FALSE(list.empty()) << store;
    for (auto key : list) {
      ++total;
      EXPECT_FALSE(key.empty()) << store;
      EXPECT_TRUE(seen.insert(key).second) << key << " listed twice (" << store << ")";
    }
  }
  // One number for each store in the order of the table, 176 in all. Adding or removing a key
  // means changing that store's number here, so the lists cannot change unnoticed.
  EXPECT_EQ(total, 45u + 42u + 12u + 28u + 29u + 3u + 15u + 2u);
  // The per-peer window frames share the UI-side local prefix.
  ASSERT_EQ(std::size(keys::peer_ui::kKeys), 1u);
  // Compares the addresses and not the text: both names have to refer to the same constant, and a
  // second literal with equal letters is not meant to pass.
  EXPECT_EQ(keys::peer_ui::kKeys[0].data(), keys::local_ui::kWmPrefix.data());
}

}  // namespace

// What the working core keeps across runs in the preferences folder: the
// options the user set (settings, theme, the peer views' layout, the
// signed-in account), the favourites, a peer's alias and the last remote
// ID. Each run is the core's memory turned on over the same folder; a reset
// between them forgets everything the process held, as a new run starts.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core_calls_fixture.h"
#include "generated_bridge/option_keys.h"
#include "stand_in_core.h"
#include "support/temp_dir.h"

namespace core = stand_in::core;
namespace keys = ui::option_keys;

namespace {

class CoreMemory : public CoreCalls {
 protected:
  void SetUp() override { startRun(); }
  // A new run: nothing in memory, then the folder read.
  void startRun() {
    impl.reset();
    core::reset();
    context.hub = &hub;
    impl = std::make_unique<ui::bridge::KelvoranImpl>(context, ui::bridge::processSymbolLookup());
    core::enablePeerMemory(home.path() / "stand_in_peers");
  }
  std::string aliasIn(core::PeerList list, const std::string& id) {
    for (const auto& p : core::peerList(list))
      if (p.value("id", "") == id) return p.value("alias", "");
    return "<not listed>";
  }

  qexa_test::TempDir home;
};

TEST_F(CoreMemory, WhatTheUserSetIsThereInTheNextRun) {
  // A session with each peer, the newer last; the older one renamed and made a favourite.
  core::rememberPeerSession("111", {{"id", "111"}, {"hostname", "desk"}});
  core::rememberPeerSession("222", {{"id", "222"}, {"hostname", "laptop"}});
  await(impl->mainSetPeerAlias("111", "office"));
  await(impl->mainStoreFav({"111"}));
  await(impl->mainSetLocalOption(std::string(keys::local::kTheme), "dark"));
  await(impl->mainSetLocalOption(std::string(keys::local::kAccessToken), "token-1"));
  await(impl->setLocalUiOption("peer-card-ui-type", "1"));
  await(impl->setLocalUiOption("peer-tab-index", "1"));
  await(impl->mainSetOption("enable-audio", "N"));
  await(impl->mainSetUserDefaultOption(std::string(keys::user_default::kViewStyle), "original"));
  // A host's preset is not the user's: it is not kept.
  core::setStoredOption(core::Store::Local, "enable-confirm-closing-tabs", "N");
  // Set, then unset again: unset in the next run too.
  await(impl->mainSetOption("allow-auto-disconnect", "Y"));
  await(impl->mainSetOption("allow-auto-disconnect", ""));

  startRun();
  EXPECT_EQ(await(impl->mainGetLocalOption(std::string(keys::local::kTheme))), "dark");
  EXPECT_EQ(await(impl->mainGetLocalOption(std::string(keys::local::kAccessToken))), "token-1");
  EXPECT_EQ(await(impl->getLocalUiOption("peer-card-ui-type")), "1");
  EXPECT_EQ(await(impl->getLocalUiOption("peer-tab-index")), "1");
  EXPECT_EQ(await(impl->mainGetOption("enable-audio")), "N");
  EXPECT_EQ(await(impl->mainGetOption("allow-auto-disconnect")), "");
  EXPECT_EQ(await(impl->mainGetUserDefaultOption(std::string(keys::user_default::kViewStyle))), "original");
  EXPECT_EQ(await(impl->mainGetLocalOption("enable-confirm-closing-tabs")), "");
  EXPECT_EQ(await(impl->mainGetFav()), std::vector<std::string>{"111"});
  EXPECT_EQ(aliasIn(core::PeerList::fav, "111"), "office");
  EXPECT_EQ(aliasIn(core::PeerList::recent, "111"), "office");
  EXPECT_EQ(await(impl->mainGetPeerOption("111", std::string(keys::peer::kAlias))), "office");
  EXPECT_EQ(await(impl->mainGetLastRemoteId()), "222");

  // Unfavoured and signed out: so in the run after.
  await(impl->mainStoreFav({}));
  await(impl->mainSetLocalOption(std::string(keys::local::kAccessToken), ""));
  startRun();
  EXPECT_TRUE(await(impl->mainGetFav()).empty());
  EXPECT_TRUE(core::peerList(core::PeerList::fav).empty());
  EXPECT_EQ(await(impl->mainGetLocalOption(std::string(keys::local::kAccessToken))), "");
  EXPECT_EQ(await(impl->mainGetLocalOption(std::string(keys::local::kTheme))), "dark");
}

// Sessions one after the other, each to a peer whose ID sorts after the
// one before: the last is the newest however the clock moved, in this run
// and the next.
TEST_F(CoreMemory, TheLastSessionIsTheNewestWhateverTheClock) {
  const struct {
    const char* clock;
    int64_t step;  // ms from one session to the next
  } clocks[] = {{"still", 0}, {"going back", -1000}, {"going on", 5}};
  for (const auto& c : clocks) {
    SCOPED_TRACE(c.clock);
    startRun();
    int64_t now = 1'800'000'000'000 + 100'000 * c.step;
    core::setMemoryClock([&now, &c] { return now += c.step; });
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) {
      ids.push_back(std::to_string(100 + i + 10 * (&c - clocks)));
      core::rememberPeerSession(ids.back(), {{"id", ids.back()}});
      EXPECT_EQ(await(impl->mainGetLastRemoteId()), ids.back());
    }
    startRun();
    EXPECT_EQ(await(impl->mainGetLastRemoteId()), ids.back());
    std::vector<std::string> listed;
    for (const auto& p : core::peerList(core::PeerList::recent)) listed.push_back(p.value("id", ""));
    listed.resize(ids.size());
    EXPECT_EQ(listed, std::vector<std::string>(ids.rbegin(), ids.rend()));
  }
}

// The proxy the user set is the next run's too, its password not in the
// clear in the file; a proxy taken away is gone in the next run.
TEST_F(CoreMemory, TheProxyIsKeptWithItsPasswordSealed) {
  await(impl->mainSetSocks("socks5://127.0.0.1:1080", "ann", "pw-of-ann"));
  startRun();
  EXPECT_EQ(await(impl->mainGetSocks()), (std::vector<std::string>{"socks5://127.0.0.1:1080", "ann", "pw-of-ann"}));
  EXPECT_TRUE(await(impl->mainGetProxyStatus()));
  std::ifstream in(home.path() / "stand_in_settings.json");
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(file.find("socks5://127.0.0.1:1080"), std::string::npos) << file;
  EXPECT_EQ(file.find("pw-of-ann"), std::string::npos) << file;

  await(impl->mainSetSocks("", "", ""));
  startRun();
  EXPECT_TRUE(await(impl->mainGetSocks()).empty());
  EXPECT_FALSE(await(impl->mainGetProxyStatus()));
}

TEST_F(CoreMemory, AnUnreadableSettingsFileStartsEmptyAndIsReplacedByTheNextChange) {
  { std::ofstream(home.path() / "stand_in_settings.json") << "{ not json"; }
  startRun();
  EXPECT_EQ(await(impl->mainGetLocalOption(std::string(keys::local::kTheme))), "");
  await(impl->mainSetLocalOption(std::string(keys::local::kTheme), "light"));
  startRun();
  EXPECT_EQ(await(impl->mainGetLocalOption(std::string(keys::local::kTheme))), "light");
}

}  // namespace

// The peer lists' models: the peer record's JSON forms, the peer lists fed
// by the stand-in core's load and online events, and the peer tab model's
// stored options, order, visibility and multi-selection.
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/http_service.h"
#include "base/native_model.h"
#include "bridge_test_support.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/model.h"
#include "models/peer_model.h"
#include "models/peer_tab_model.h"
#include "models/user_model.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;
using nlohmann::ordered_json;
using ui::Peer;
using ui::PeerPtr;
using ui::Peers;

namespace {

std::vector<std::string> keysOf(const ordered_json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

PeerPtr peer(const QString& id, bool online = false) {
  auto p = std::make_shared<Peer>();
  p->id = id;
  p->online = online;
  return p;
}

TEST(PeerRecord, ReadsDefaultsAndWritesTheKeysInOrder) {
  const Peer p = Peer::fromJson(ordered_json{{"id", "123"}});
  EXPECT_EQ(p.id, "123");
  EXPECT_TRUE(p.alias.isEmpty() && p.hostname.isEmpty() && p.note.isEmpty() && p.tags.isEmpty());
  EXPECT_FALSE(p.forceAlwaysRelay);
  EXPECT_FALSE(p.online);
  EXPECT_FALSE(p.sameServer.has_value());
  const auto j = p.toJson();
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"id", "hash", "password", "username", "hostname", "platform", "alias",
                                                 "tags", "forceAlwaysRelay", "rdpPort", "rdpUsername", "loginName",
                                                 "device_group_name", "note", "same_server"}));
  EXPECT_EQ(j["forceAlwaysRelay"], "false");
  EXPECT_TRUE(j["same_server"].is_null());

  Peer full = p;
  full.hash = "h";
  full.tags = {"a", "b"};
  EXPECT_EQ(keysOf(full.toCustomJson(false)),
            (std::vector<std::string>{"id", "username", "hostname", "platform", "alias", "tags"}));
  const auto withHash = full.toCustomJson(true);
  EXPECT_EQ(withHash.size(), 7u);
  EXPECT_EQ(keysOf(withHash).back(), "hash");
  EXPECT_EQ(withHash["hash"], "h");
}

TEST(PeerRecord, RelayFlagNoteAndWrongTypes) {
  struct Case {
    const char* json;
    bool relay;
  } relays[] = {{R"({"forceAlwaysRelay":"true"})", true},
                {R"({"forceAlwaysRelay":true})", false},
                {R"({"forceAlwaysRelay":"yes"})", false},
                {R"({})", false}};
  for (const auto& c : relays) {
    const Peer p = Peer::fromJson(ordered_json::parse(c.json));
    EXPECT_EQ(p.forceAlwaysRelay, c.relay) << c.json;
    EXPECT_EQ(Peer::fromJson(p.toJson()).forceAlwaysRelay, c.relay) << c.json;
  }
  EXPECT_TRUE(Peer::fromJson(ordered_json::parse(R"({"note":5})")).note.isEmpty());
  EXPECT_EQ(Peer::fromJson(ordered_json::parse(R"({"same_server":true})")).sameServer, true);
  for (const char* bad : {R"({"id":5})", R"({"tags":"a"})", R"({"same_server":"yes"})", R"({"tags":[1]})", "[]"})
    EXPECT_THROW(Peer::fromJson(ordered_json::parse(bad)), std::invalid_argument) << bad;
}

TEST(PeerRecord, IdAliasAndCopy) {
  Peer p = Peer::fromJson(ordered_json{{"id", "1"}, {"tags", {"x"}}});
  EXPECT_EQ(p.getId(), "1");
  p.alias = "office";
  EXPECT_EQ(p.getId(), "office");
  p.online = true;
  Peer c = Peer::copy(p);
  EXPECT_TRUE(c.online);
  c.tags << "y";
  EXPECT_EQ(p.tags, QStringList{"x"});
}

TEST(SharedTypes, TextForms) {
  const std::pair<QString, const char*> cases[] = {
      {ui::desktopTypeText(ui::DesktopType::cm), "DesktopType.cm"},
      {ui::desktopTypeText(ui::DesktopType::main), "DesktopType.main"},
      {ui::svcStatusText(ui::SvcStatus::notReady), "SvcStatus.notReady"},
      {ui::systemWindowThemeText(ui::SystemWindowTheme::dark), "SystemWindowTheme.dark"},
      {ui::uriLinkTypeText(ui::UriLinkType::rdp), "UriLinkType.rdp"},
      {ui::http::httpMethodText(ui::http::HttpMethod::get), "HttpMethod.get"},
      {ui::http::httpMethodText(ui::http::HttpMethod::delete_), "HttpMethod.delete"},
      {ui::updateEventText(ui::UpdateEvent::online), "UpdateEvent.online"},
      {ui::peerTabIndexText(ui::PeerTabIndex::group), "PeerTabIndex.group"},
      {ui::forcePullAbText(ui::ForcePullAb::listAndCurrent), "ForcePullAb.listAndCurrent"},
      {QString::fromUtf8(ui::RequestException(404, "").what()), "RequestException, statusCode: 404, error: "},
      {QString::fromUtf8(ui::RequestException(500, "no \"db\"").what()),
       "RequestException, statusCode: 500, error: no \"db\""},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// ---- the lists, without a window ----

ordered_json loadEvent(const ordered_json& peers, std::optional<std::string> ids = std::nullopt) {
  ordered_json e{{"name", "load_fav_peers"}, {"peers", peers.dump()}};
  if (ids) e["ids"] = *ids;
  return e;
}

ordered_json onlineEvent(const std::string& on, const std::string& off) {
  return {{"name", "callback_query_onlines"}, {"onlines", on}, {"offlines", off}};
}

TEST(PeerList, ReloadKeepsOnlineFlagsByIdAndReadsIds) {
  Peers list(nullptr, "load_fav_peers", "fav peer");
  int notified = 0;
  QObject::connect(&list, &Peers::changed, [&] { ++notified; });
  list.updatePeers(loadEvent(ordered_json::array({{{"id", "1"}}, {{"id", "2"}}})));
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(list.ids.isEmpty());
  list.updateOnlineState(onlineEvent("1", ""));
  EXPECT_EQ(list.event, ui::UpdateEvent::online);
  list.updatePeers(loadEvent(ordered_json::array({{{"id", "3"}}, {{"id", "1"}}}), ""));
  EXPECT_EQ(list.event, ui::UpdateEvent::load);
  ASSERT_EQ(list.peers->size(), 2u);
  EXPECT_FALSE((*list.peers)[0]->online);
  EXPECT_TRUE((*list.peers)[1]->online);
  EXPECT_EQ(list.ids, QStringList{""});
  list.updatePeers(loadEvent(ordered_json::array(), "1,2"));
  EXPECT_EQ(list.ids, (QStringList{"1", "2"}));
}

TEST(PeerList, OnlineEventsNotifyOnlyOnChange) {
  Peers list(nullptr, "load_fav_peers", "fav peer");
  list.updatePeers(loadEvent(ordered_json::array({{{"id", "1"}}, {{"id", "2"}}})));
  int notified = 0;
  QObject::connect(&list, &Peers::changed, [&] { ++notified; });
  struct Case {
    std::string on, off;
    int notifications;
    bool one, two;
  } cases[] = {{"", "", 0, false, false},   {"1,2", "", 1, true, true}, {"1,2", "", 1, true, true},
               {"2", "2", 2, true, false},  {"9", "", 2, true, false}};
  for (const auto& c : cases) {
    list.updateOnlineState(onlineEvent(c.on, c.off));
    EXPECT_EQ(notified, c.notifications) << c.on << "|" << c.off;
    EXPECT_EQ((*list.peers)[0]->online, c.one);
    EXPECT_EQ((*list.peers)[1]->online, c.two);
  }
  // Without both texts the event is not the core's: nothing changes.
  list.updateOnlineState({{"name", "callback_query_onlines"}, {"onlines", "2"}});
  EXPECT_FALSE((*list.peers)[1]->online);
}

TEST(PeerList, MalformedPeersTextEmptiesTheListWithOneLine) {
  std::vector<QString> lines;
  Peers list(nullptr, "load_fav_peers", "fav peer", {}, [&](const QString& l) { lines.push_back(l); });
  list.updatePeers(loadEvent(ordered_json::array({{{"id", "1"}}})));
  for (const char* bad : {"{", R"({"id":"1"})", R"([1])", R"([{"id":2}])"}) {
    lines.clear();
    list.updatePeers({{"name", "load_fav_peers"}, {"peers", bad}});
    EXPECT_TRUE(list.peers->empty()) << bad;
    ASSERT_EQ(lines.size(), 1u) << bad;
    EXPECT_TRUE(lines[0].startsWith("peers(): ")) << lines[0].toStdString();
  }
  lines.clear();
  list.updatePeers({{"name", "load_fav_peers"}, {"peers", ""}});
  EXPECT_TRUE(list.peers->empty());
  EXPECT_TRUE(lines.empty());
}

TEST(PeerList, ListOwnedElsewhereIsTheOwnersVeryList) {
  auto owned = std::make_shared<ui::PeerList>(ui::PeerList{peer("1"), peer("2")});
  Peers list(nullptr, "load_address_book_peers", "address book peer", [&] { return owned; });
  EXPECT_EQ(list.peers, owned);
  list.updateOnlineState(onlineEvent("2", ""));
  owned = std::make_shared<ui::PeerList>(ui::PeerList{peer("2"), peer("3")});
  list.updatePeers({{"name", "load_address_book_peers"}});
  EXPECT_EQ(list.peers, owned);
  EXPECT_TRUE((*owned)[0]->online);
  EXPECT_FALSE((*owned)[1]->online);
}

// ---- with a window engine and the stand-in core ----

class PeersWithCore : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    auto owned = std::make_unique<ui::VirtualScheduler>();
    clock = owned.get();
    engine = std::make_unique<ui::AppEngine>(host, QStringList{}, ui::bridge::processSymbolLookup(),
                                          [this](const std::string& line) { logs.push_back(line); });
    engine->setScheduler(std::move(owned));
    ASSERT_TRUE(bridge_test::run(engine->start()));
  }
  void TearDown() override {
    core::flush();
    QTest::qWait(20);
    engine.reset();
    core::reset();
  }
  ui::bridge::KelvoranImpl& bind() { return engine->platformFFI().ffiBind(); }
  std::unique_ptr<ui::PeerTabModel> tabModel() {
    auto model = std::make_unique<ui::PeerTabModel>(&bind(), [this](const QString& l) { logs.push_back(l.toStdString()); });
    model->load();
    return model;
  }
  bool logged(const std::string& prefix) const {
    return std::any_of(logs.begin(), logs.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; });
  }

  bridge_test::FakeHost host;
  std::vector<std::string> logs;
  ui::VirtualScheduler* clock = nullptr;
  std::unique_ptr<ui::AppEngine> engine;
};

TEST_F(PeersWithCore, CoreListsArriveAsLoadEventsAndOnlyTheFirstListOfANameListens) {
  core::setPeerList(core::PeerList::recent, ordered_json::array({{{"id", "111"}}, {{"id", "222"}}}));
  core::setOnlinePeers({"222"});
  // (The window's own lists hold the core's names; this one has a name of its own.)
  auto first = std::make_unique<Peers>(&engine->platformFFI(), "load_recent_peers", "test peer");
  {
    // A later list of the same name does not register, and going does
    // not take the first list's handlers with it.
    Peers second(&engine->platformFFI(), "load_recent_peers", "test peer");
    EXPECT_FALSE(second.registered());
  }
  EXPECT_TRUE(first->registered());
  bind().mainLoadRecentPeers();
  ASSERT_TRUE(waitUntil([&] { return first->peers->size() == 2; }));
  EXPECT_EQ(first->ids, (QStringList{"111", "222"}));
  bind().queryOnlines({"111", "222"});
  ASSERT_TRUE(waitUntil([&] { return (*first->peers)[1]->online; }));
  EXPECT_FALSE((*first->peers)[0]->online);

  // Once the first list is gone, its name is free again.
  first.reset();
  Peers third(&engine->platformFFI(), "load_recent_peers", "test peer");
  EXPECT_TRUE(third.registered());
}

TEST_F(PeersWithCore, TabOptionsFallBackToDefaults) {
  struct Case {
    const char* visible;
    const char* order;
    const char* index;
    std::array<bool, 5> isVisible;
    std::array<int, 5> tabOrder;
    int current;
  } cases[] = {
      {"", "", "", {true, true, true, true, true}, {0, 1, 2, 3, 4}, 0},
      {"[false,false,true,true]", "", "", {true, true, true, true, true}, {0, 1, 2, 3, 4}, 0},
      {"[false,true,\"x\",true,false]", "[4,3,2,1,0]", "2", {false, true, true, true, false}, {4, 3, 2, 1, 0}, 2},
      {"", "[0,0,1,2,3]", "7", {true, true, true, true, true}, {0, 1, 2, 3, 4}, 0},
      {"", "[4,3,2,1]", "-1", {true, true, true, true, true}, {0, 1, 2, 3, 4}, 0},
      {"", "[0,1,2,3,\"4\"]", "abc", {true, true, true, true, true}, {0, 1, 2, 3, 4}, 0},
      {"[false,true,true,true,true]", "[2,1,0,3,4]", "0", {false, true, true, true, true}, {2, 1, 0, 3, 4}, 2},
      {"not json", "{}", "", {true, true, true, true, true}, {0, 1, 2, 3, 4}, 0},
  };
  for (const auto& c : cases) {
    core::setStoredOption(core::Store::LocalUi, "peer-tab-visible", c.visible);
    core::setStoredOption(core::Store::LocalUi, "peer-tab-order", c.order);
    core::setStoredOption(core::Store::LocalUi, "peer-tab-index", c.index);
    auto model = tabModel();
    EXPECT_EQ(model->isVisible(), c.isVisible) << c.visible;
    EXPECT_EQ(model->tabOrder(), c.tabOrder) << c.order;
    EXPECT_EQ(model->currentTab(), c.current) << c.index;
  }
  EXPECT_TRUE(logged("failed to get peer tab visible list:"));
  EXPECT_TRUE(logged("failed to get peer tab order list: "));
}

TEST_F(PeersWithCore, ReorderTakesTheInsertionPointAndKeepsHiddenTabsInPlace) {
  core::setStoredOption(core::Store::LocalUi, "peer-tab-order", "[2,1,0,3,4]");
  core::setStoredOption(core::Store::LocalUi, "peer-tab-visible", "[true,false,true,true,false]");
  auto model = tabModel();
  EXPECT_EQ(model->visibleEnabledOrderedIndexs(), (std::vector<int>{2, 0, 3}));
  int notified = 0;
  QObject::connect(model.get(), &ui::PeerTabModel::changed, [&] { ++notified; });
  model->reorder(0, 3);
  EXPECT_EQ(model->tabOrder(), (std::array<int, 5>{1, 0, 3, 2, 4}));
  EXPECT_EQ(notified, 1);
  model->reorder(2, 0);  // tab 2 back to the front: before tab 0
  EXPECT_EQ(model->tabOrder(), (std::array<int, 5>{1, 2, 0, 3, 4}));
  model->reorder(0, 7);  // outside: nothing
  EXPECT_EQ(notified, 2);
  ASSERT_TRUE(waitUntil([] { return core::storedOption(core::Store::LocalUi, "peer-tab-order") == "[1,2,0,3,4]"; }));
}

TEST_F(PeersWithCore, HidingAndShowingTabsMovesTheCurrentTab) {
  core::setStoredOption(core::Store::LocalUi, "peer-tab-order", "[2,1,0,3,4]");
  auto model = tabModel();
  model->setCurrentTab(0);
  model->setTabVisible(0, false);
  EXPECT_EQ(model->currentTab(), 2);
  // Each hidden current tab hands over to the next one; the last stays.
  for (int t : {1, 2, 3, 4}) model->setTabVisible(t, false);
  EXPECT_EQ(model->currentTab(), 4);
  EXPECT_TRUE(model->visibleEnabledOrderedIndexs().empty());
  model->setTabVisible(3, true);
  EXPECT_EQ(model->currentTab(), 3);
  ASSERT_TRUE(waitUntil([] {
    return core::storedOption(core::Store::LocalUi, "peer-tab-visible") == "[false,false,false,true,false]";
  }));
}

TEST_F(PeersWithCore, ShiftRangesSelectOrDeselectByTheClickedCard) {
  auto model = tabModel();
  ui::PeerList shown;
  for (int i = 0; i < 6; ++i) shown.push_back(peer(QString::number(i)));
  model->setCurrentTabCachedPeers(shown);
  ASSERT_TRUE(waitUntil([&] { return model->currentTabCachedPeers().size() == 6u; }));

  model->select(shown[0]);  // outside the mode: nothing
  EXPECT_TRUE(model->selectedPeers().empty());
  int notified = 0;
  QObject::connect(model.get(), &ui::PeerTabModel::changed, [&] { ++notified; });
  model->setShiftDown(true);  // the mode is off: no notification
  EXPECT_EQ(notified, 0);
  model->setShiftDown(false);
  model->setMultiSelectionMode(true);
  model->setShiftDown(true);
  model->select(shown[2]);  // anchor "" : a plain toggle
  EXPECT_EQ(model->selectedPeers().size(), 1u);
  model->select(shown[5]);  // 2..5 unselected at 5: all four selected, 2 once
  std::vector<QString> ids;
  for (const auto& p : model->selectedPeers()) ids.push_back(p->id);
  EXPECT_EQ(ids, (std::vector<QString>{"2", "3", "4", "5"}));
  model->select(shown[2]);  // selected clicked card, anchor 5: all four go
  EXPECT_TRUE(model->selectedPeers().empty());
  model->setShiftDown(false);
  model->select(shown[1]);
  model->select(shown[4]);
  EXPECT_EQ(model->selectedPeers().size(), 2u);
  model->selectAll();
  EXPECT_EQ(model->selectedPeers().size(), 6u);
  model->setMultiSelectionMode(false);
  EXPECT_TRUE(model->selectedPeers().empty());
  EXPECT_TRUE(model->lastId().isEmpty());

  // The shown list notifies only when its emptiness changes.
  notified = 0;
  model->setCurrentTabCachedPeers({shown[0]});
  ASSERT_TRUE(waitUntil([&] { return model->currentTabCachedPeers().size() == 1u; }));
  EXPECT_EQ(notified, 0);
  model->setCurrentTabCachedPeers({});
  ASSERT_TRUE(waitUntil([&] { return model->currentTabCachedPeers().empty(); }));
  EXPECT_EQ(notified, 1);
}

}  // namespace

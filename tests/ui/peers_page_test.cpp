// The connection page and its peer views: pure rules (options heights,
// query IDs, merging, sorting and searching, the status line), the online
// checks on virtual time, the 1000-card cap, and the whole page in the main
// window of the stand-in host (core lists on the home tab, typing an ID,
// the options list, a double tap opening a session window, tab reorder,
// Shift ranges by native key code, the status line from the core).
#include <memory>

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/object_registry.h"
#include "base/window_state.h"
#include "bridge_test_support.h"
#include "common/widgets/address_book_page.h"
#include "common/widgets/autocomplete.h"
#include "common/widgets/delayed_tooltip.h"
#include "common/widgets/peer_card.h"
#include "common/widgets/peer_tab_page.h"
#include "common/widgets/peers_view.h"
#include "desktop/pages/connection_page.h"
#include "desktop/widgets/popup_menu.h"
#include "host.h"
#include "main.h"
#include "models/model.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;
using nlohmann::ordered_json;
using namespace ui;

namespace {

// Makes a new object on each call, so two peers with the same ID are separate copies; the merge
// test below depends on that to see whose fields win. Texts left out stay null strings and the
// remaining fields keep their defaults.
PeerPtr peer(const QString& id, const QString& alias = {}, const QString& host = {}, const QString& user = {}) {
  auto p = std::make_shared<Peer>();
  p->id = id;
  p->alias = alias;
  p->hostname = host;
  p->username = user;
  return p;
}

// Keeps the list's order, so comparing its result checks the order as well as which peers are
// there.
std::vector<QString> idsOf(const PeerList& list) {
  std::vector<QString> out;
  for (const auto& p : list) out.push_back(p->id);
  return out;
}

TEST(PeerRules, OptionListHeights) {
  // Pairs of option count and height. The steps between rows are uneven (52, then 48, 46 and 47
  // more), so the values are pinned one by one. From five options on the height stays at 200.
  const std::pair<int, int> cases[] = {{0, 0}, {1, 52}, {2, 100}, {3, 146}, {4, 193}, {5, 200}, {40, 200}};
  for (const auto& [n, h] : cases) EXPECT_EQ(autocompleteListHeight(n), h) << n;
}

TEST(PeerRules, OptionsQueryMergeAndQueryIds) {
  // The last peer has spaces inside its ID on purpose. "1 23 " is searched as "123" and finds only
  // 123456789; if it were searched as typed, it would find "1 23 4" instead.
  const PeerList peers = {peer("123456789"), peer("555", "Office", "Mac-Mini"), peer("777", {}, {}, "Anna"),
                          peer("1 23 4")};
  struct Case {
    const char* text;
    std::vector<QString> ids;
  } cases[] = {{"", {}},
               {"1 234", {"123456789"}},  // an integer: searched without its spaces
               {"123 456", {"123456789"}},
               {"office", {"555"}},
               {"MINI", {"555"}},
               {"ann", {"777"}},
               {"1 23 x", {}},         // not an integer: the text as typed, spaces kept
               {"1 23 ", {"123456789"}}};
  // Compares whole ID lists, so an extra match fails a case just as a lost one does. An empty text
  // gives no options at all, not the full list.
  for (const auto& c : cases) EXPECT_EQ(idsOf(autocompleteOptions(peers, c.text)), c.ids) << c.text;

  // The address book's copy wins; an online copy elsewhere makes it online.
  auto abPeer = peer("9", "book");
  auto recentOnline = peer("9", "recent");
  recentOnline->online = true;
  // The result follows the order of the sources: "9" from the first, "8" from the fourth
  // argument's place before the bare IDs, then "10", known only as an ID. The second and third "9"
  // add no entry, and empty IDs are dropped both as a peer and as a bare ID.
  const auto merged = mergeAutocompletePeers({abPeer}, {}, {peer("8")}, {recentOnline, peer("")}, {"9", "10", ""});
  EXPECT_EQ(idsOf(merged), (std::vector<QString>{"9", "8", "10"}));
  EXPECT_EQ(merged[0]->alias, "book");
  EXPECT_TRUE(merged[0]->online);
  EXPECT_FALSE(abPeer->online);  // copies

  PeerList many;
  // The 25 entries have the IDs 0 to 22 and then 0 and 1 again. The query takes at most 20 IDs
  // from the front of the list, so it ends at 19.
  for (int i = 0; i < 25; ++i) many.push_back(peer(QString::number(i % 23)));
  const auto ids = autocompleteOnlineQueryIds(many);
  ASSERT_EQ(ids.size(), 20u);
  EXPECT_EQ(ids.front(), "0");
  EXPECT_EQ(ids.back(), "19");
}

TEST(PeerRules, SortKeepsRecentOrderAndSearchUsesLowerCase) {
  // The names mix upper and lower case so that the table shows where case counts: by user name
  // "walt" and "xavier" come before "Yan", which a comparison by character code would put first.
  auto a = peer("3", "b-alias", "zed", "Yan");
  auto b = peer("1", {}, "Alpha", "xavier");
  auto c = peer("2", "B-alias", "beta", "walt");
  c->online = true;
  c->note = "Printer room";
  const PeerList list = {a, b, c};
  // For "Status" outside the recent list, the online peer 2 moves to the front and the offline 3
  // and 1 keep their input order. In the recent list the same sort leaves the order 3, 1, 2
  // untouched, although 2 is online.
  struct Case {
    const char* sort;
    bool recent;
    std::vector<QString> ids;
  } cases[] = {{"Remote ID", false, {"1", "2", "3"}},  // "1" < "B-alias" < "b-alias"
               {"Remote Host", false, {"1", "2", "3"}},
               {"Username", false, {"2", "1", "3"}},
               {"Status", false, {"2", "3", "1"}},
               {"Status", true, {"3", "1", "2"}}};
  for (const auto& cs : cases)
    EXPECT_EQ(idsOf(matchPeers("", cs.sort, list, cs.recent, 1)), cs.ids) << cs.sort << cs.recent;

  QString stored;
  // An unknown sort name falls back to "Remote ID" and hands that name to the callback, which lets
  // the caller replace the stored value.
  EXPECT_EQ(idsOf(matchPeers("", "Nonsense", list, false, 1, {}, [&](const QString& s) { stored = s; })),
            (std::vector<QString>{"1", "2", "3"}));
  EXPECT_EQ(stored, "Remote ID");
  // The search text is trimmed and compared without regard to case; "alpha" occurs only in the
  // host name of peer 1, as the aliases contain "alias".
  EXPECT_EQ(idsOf(matchPeers("  ALPHA ", "Remote ID", list, false, 1)), std::vector<QString>{"1"});
  EXPECT_TRUE(matchPeers("printer", "Remote ID", list, false, 1).empty());  // notes only on ab and group
  EXPECT_EQ(idsOf(matchPeers("printer", "Remote ID", list, false, 3)), std::vector<QString>{"2"});
}

TEST(PeerRules, CardTextsAndStatusLine) {
  auto p = peer("123456789");
  // Without an alias the title is the ID in groups of three digits; an alias replaces it.
  EXPECT_EQ(peerCardTitle(*p), "123 456 789");
  p->alias = "Desk";
  EXPECT_EQ(peerCardTitle(*p), "Desk");
  struct Sub {
    const char *user, *host;
    bool hide;
    const char* out;
  } subs[] = {{"ann", "mac", false, "ann@mac"}, {"", "mac", false, "mac"}, {"ann", "", false, "ann"},
              {"ann", "mac", true, "mac"}};
  // The "@" appears only when both parts are there. With the user name hidden, "ann" and "mac"
  // give just "mac".
  for (const auto& s : subs) {
    p->username = s.user;
    p->hostname = s.host;
    EXPECT_EQ(peerCardSubtitle(*p, s.hide), s.out);
  }
  for (int i = 0; i < 30; ++i) p->tags << QString("t%1").arg(i);
  // The colours stop at 25 of the 30 tags, while the tooltip still goes on to the last one, t29.
  EXPECT_EQ(peerTagColors(*p).size(), 25u);
  EXPECT_TRUE(peerTagsTooltip(*p, {}).endsWith("t29"));
  EXPECT_EQ(onlineDotColor(true), QColor(0xFF3DD56D));
  EXPECT_EQ(onlineDotColor(false), QColor(0xFFF59E0B));

  // A stopped service wins over whatever status is reported: the first row is "ready" and still
  // shows the amber dot and the start link. The setup link needs both the ready status and the pub
  // flag, as rows two to four show.
  struct Look {
    bool stopped;
    SvcStatus status;
    bool pub;
    const char* key;
    QRgb dot;
    bool start, setup;
  } looks[] = {{true, SvcStatus::ready, true, "Service is not running", 0xFFF59E0B, true, false},
               {false, SvcStatus::connecting, true, "connecting_status", 0xFFF59E0B, false, false},
               {false, SvcStatus::ready, true, "Ready", 0xFF3DD56D, false, true},
               {false, SvcStatus::ready, false, "Ready", 0xFF3DD56D, false, false},
               {false, SvcStatus::notReady, true, "not_ready_status", 0xFFE5484D, false, false}};
  for (const auto& l : looks) {
    const auto look = onlineStatusLook(l.stopped, l.status, l.pub);
    EXPECT_EQ(look.textKey, l.key);
    EXPECT_EQ(look.dot, QColor(l.dot)) << l.key;
    EXPECT_EQ(look.startLink, l.start) << l.key;
    EXPECT_EQ(look.setupLink, l.setup) << l.key;
  }
  // A number other than 0 or 1, here 2 and -1, reads as not ready. A status of the wrong type
  // makes the whole text unreadable, but a count of the wrong type only drops the count. The last
  // row repeats the first, so the reader must come back to an earlier text after others were read.
  struct Status {
    const char* text;
    std::optional<SvcStatus> status;
    std::optional<int> count;
  } statuses[] = {{R"({"status_num":0})", SvcStatus::connecting, std::nullopt},
                  {R"({"status_num":1,"video_conn_count":2})", SvcStatus::ready, 2},
                  {R"({"status_num":2,"video_conn_count":"3"})", SvcStatus::notReady, std::nullopt},
                  {R"({"status_num":-1})", SvcStatus::notReady, std::nullopt},
                  {R"({"status_num":"1"})", std::nullopt, std::nullopt},
                  {"", std::nullopt, std::nullopt},
                  {" \n{\"status_num\":1}", SvcStatus::ready, std::nullopt},
                  {"[1]", std::nullopt, std::nullopt},
                  {R"({"status_num":0})", SvcStatus::connecting, std::nullopt}};
  // The polls' reader, which parses a text only when it changed, reads each the same, twice in a row.
  ConnectStatusReader reader;
  for (const auto& s : statuses)
    for (int pass = 0; pass < 3; ++pass) {
      // Pass 0 uses the plain parser. Pass 1 gives the reader a changed text and pass 2 the same
      // text again, so both its ways are compared with the same expectation. One reader serves all
      // rows, so an answer kept from the row before would show up here.
      const auto parsed = pass == 0 ? parseConnectStatus(s.text) : reader.read(s.text);
      ASSERT_EQ(parsed.has_value(), s.status.has_value()) << s.text;
      // With no parsed value there is nothing to compare, and the expected status is empty too, so
      // neither may be dereferenced.
      if (!parsed) continue;
      EXPECT_EQ(parsed->status, *s.status) << s.text;
      EXPECT_EQ(parsed->videoConnCount, s.count) << s.text;
    }
  // The https address is accepted; the local file and the script address are refused.
  EXPECT_TRUE(isOpenableWebAddress("https://example.invalid/pricing"));
  EXPECT_FALSE(isOpenableWebAddress("file:///etc/passwd"));
  EXPECT_FALSE(isOpenableWebAddress("javascript:alert(1)"));
  // Takes the tab's old and new position. Going right, the tab lands behind the target, so 0 to 2
  // gives point 3; going left it lands in front of it, so 2 to 0 gives point 0.
  EXPECT_EQ(PeerTabSwitchBar::insertionPoint(0, 2), 3);
  EXPECT_EQ(PeerTabSwitchBar::insertionPoint(2, 0), 0);
}

// ---- the online check on virtual time ----

TEST(OnlineCheck, StillSetThenIntervalsWithAtMostThreeWithoutReset) {
  // Declared before the checker, which works with this clock, so it is destroyed after it.
  VirtualScheduler clock;
  std::vector<std::pair<int64_t, std::set<QString>>> sent;
  // Notes the virtual time with each query, so that the test can check when a query went out and
  // not only how many did.
  OnlineChecker checker(clock, [&](const std::set<QString>& ids) { sent.emplace_back(clock.nowMs(), ids); });
  checker.start(true);
  // The card appears at time 0; the wait for the cards to be still is counted from here.
  checker.onVisibilityChanged("1", true);
  clock.advance(900);
  EXPECT_TRUE(sent.empty());  // not still for 1 s yet
  clock.advance(300);         // the 1200 ms round: still for more than 1 s
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, 1200);
  clock.advance(300);  // and again in the next round
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].first, 1500);
  // Then every 20 s, three times after that reset.
  clock.advance(100000);
  ASSERT_EQ(sent.size(), 4u);
  // The checker looks in rounds of 300 ms. 20000 is not a multiple of 300, so the first round past
  // the interval comes 20100 ms after the last query: at 21600, and then at 41700.
  EXPECT_EQ(sent[2].first, 1500 + 20100);
  EXPECT_EQ(sent[3].first, 1500 + 40200);
  checker.onWindowBlur();
  checker.onWindowFocus();  // focus again: three more
  clock.advance(100000);
  // 100000 ms has room for four intervals of 20100 ms, so stopping at three more queries shows the
  // limit at work and not just the end of the time.
  EXPECT_EQ(sent.size(), 7u);

  // Without focus no periodic query, but a change of the cards still goes.
  checker.onWindowBlur();
  clock.advance(60000);
  EXPECT_EQ(sent.size(), 7u);
  checker.onVisibilityChanged("2", true);
  // A changed card must again be still for more than 1 s, and a second query would follow one
  // round later, as at the start. The cards change at 261500 ms; with rounds at multiples of 300
  // ms the query goes at 262800, and the advance ends at 263000, before the next round.
  clock.advance(1500);
  ASSERT_EQ(sent.size(), 8u);
  // The query holds all visible cards, not just the one that was added.
  EXPECT_EQ(sent.back().second, (std::set<QString>{"1", "2"}));

  // A load queries at once, without waiting.
  checker.onLoad({"5"});
  // The clock is not advanced after the load, so the query must have gone out within the call
  // itself.
  EXPECT_EQ(sent.size(), 9u);
}

TEST(OnlineCheck, OwnServerRepeatsEverySixSecondsWithoutLimit) {
  VirtualScheduler clock;
  int sent = 0;
  OnlineChecker checker(clock, [&](const std::set<QString>&) { ++sent; });
  // False selects the mode with the short interval and no limit on repeats; the test above uses
  // true for the long interval and at most three.
  checker.start(false);
  checker.onLoad({"1"});
  EXPECT_EQ(sent, 1);
  clock.advance(60000);
  // A lower bound, since the repeats are tied to rounds. If they come one round late, 6300 ms
  // apart, nine fit into 60000 ms (the ninth at 56700); at exactly 6000 ms there would be ten.
  // Both are well beyond the limit of three in the other mode.
  EXPECT_GE(sent, 1 + 9);
  EXPECT_EQ(checker.queryInterval(), 6000);
}

// ---- views and the loader with a window engine ----

class PeersEngine : public ::testing::Test {
 protected:
  // The order matters: the core is reset before the engine can call it, the virtual clock is in
  // place before the engine starts, and FFI is made from the engine once it has started.
  void SetUp() override {
    core::reset();
    auto owned = std::make_unique<VirtualScheduler>();
    // The raw pointer is taken before the ownership moves to the engine, because afterwards the
    // unique pointer is empty.
    clock = owned.get();
    engine = std::make_unique<AppEngine>(host, QStringList{}, bridge::processSymbolLookup(),
                                      [this](const std::string& line) { logs.push_back(line); });
    engine->setScheduler(std::move(owned));
    ASSERT_TRUE(bridge_test::run(engine->start()));
    ffi = FFI::create(*engine);
  }
  // Messages still under way are delivered while the engine exists: the core is flushed and the
  // event loop gets 20 ms. Then FFI goes before the engine it was made from, and the core is reset
  // last.
  void TearDown() override {
    core::flush();
    QTest::qWait(20);
    ffi.reset();
    engine.reset();
    core::reset();
  }
  // The engine refers to the host and its log callback writes to the log list, so both are
  // declared before it and are destroyed after it.
  bridge_test::FakeHost host;
  std::vector<std::string> logs;
  // Borrowed from the engine, which owns the scheduler; not valid once the engine is reset.
  VirtualScheduler* clock = nullptr;
  std::unique_ptr<AppEngine> engine;
  std::shared_ptr<FFI> ffi;
};

TEST_F(PeersEngine, ViewShowsAtMostAThousandCardsInTheCoresOrder) {
  ordered_json list = ordered_json::array();
  // The IDs run downwards so that the core's order differs from any sorting by ID, which would not
  // begin with 1500.
  for (int i = 1500; i > 0; --i) list.push_back({{"id", std::to_string(i)}});
  Peers& recent = *ffi->recentPeersModel;
  recent.updatePeers({{"name", "load_recent_peers"}, {"peers", list.dump()}});
  PeerViewSettings settings;
  // On tab 0, the recent list, this choice leaves the core's order as it is.
  settings.peerSort.set("Remote ID");
  std::vector<std::set<QString>> queries;
  PeersView::Calls calls;
  calls.queryOnlines = [&](const std::set<QString>& ids) { queries.push_back(ids); };
  PeersView view(recent, 0, *ffi->peerTabModel, settings, engine->scheduler(), calls);
  ASSERT_EQ(view.shown().size(), 1000u);
  EXPECT_EQ(view.shown().front()->id, "1500");
  // The cut keeps the first 1000 entries of the list: 1500 down to 501.
  EXPECT_EQ(view.shown().back()->id, "501");
  // The view has its list at once, but the tab model receives it only as the event loop runs, so
  // this has to be waited for.
  EXPECT_TRUE(waitUntil([&] { return ffi->peerTabModel->currentTabCachedPeers().size() == 1000u; }));
  // The load queried every shown card at once.
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].size(), 1000u);

  // An online update keeps the rows and sends no query of its own.
  const int rows = view.listView()->model()->rowCount();
  // Onlines and offlines are texts of IDs separated by commas; an empty text names no one.
  recent.updateOnlineState({{"name", "callback_query_onlines"}, {"onlines", "1500"}, {"offlines", ""}});
  EXPECT_EQ(view.listView()->model()->rowCount(), rows);
  EXPECT_EQ(queries.size(), 1u);
  // The view was never shown on the screen, and still all 1000 cards count as visible to the
  // checker: what counts is being in the list, not being scrolled into sight.
  EXPECT_EQ(view.checker().visiblePeerIds().size(), 1000u);
}

// More than 1000 peers: a line under the cards says how many there are; a
// search that finds none says so instead of leaving the area blank.
TEST_F(PeersEngine, TheCutAndAnEmptySearchAreSaidInALine) {
  ordered_json list = ordered_json::array();
  for (int i = 1; i <= 1200; ++i) list.push_back({{"id", std::to_string(i)}});
  Peers& fav = *ffi->favoritePeersModel;
  fav.updatePeers({{"name", "load_fav_peers"}, {"peers", list.dump()}});
  PeerViewSettings settings;
  PeersView view(fav, 1, *ffi->peerTabModel, settings, engine->scheduler(), {});
  view.resize(600, 400);
  // The view has to be shown, because Qt reports the children of a hidden window as not visible
  // and the checks below would fail.
  view.show();
  auto* hint = view.findChild<QLabel*>("peers-more-hint");
  auto* empty = view.findChild<QLabel*>("peers-empty");
  ASSERT_NE(hint, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(hint->isVisible());
  EXPECT_EQ(hint->text(), "Only the first 1000 of 1200 peers are shown; search to find the others.");
  EXPECT_TRUE(view.listView()->isVisible());

  settings.peerSearchText.set("11");  // 11, 110-119, 211, ... 1100-1199: fewer than 1000
  // The hint goes by the number of matches, not of peers: "11" occurs in 120 of the 1200 IDs, so
  // nothing is cut.
  EXPECT_FALSE(hint->isVisible());
  EXPECT_TRUE(view.listView()->isVisible());

  settings.peerSearchText.set("nobody");
  EXPECT_TRUE(empty->isVisible());
  EXPECT_FALSE(view.listView()->isVisible());
  EXPECT_TRUE(empty->text().endsWith("No peers match the search.")) << empty->text().toStdString();
  // Clearing the search brings the list back and hides the message, so the two take turns in the
  // same place.
  settings.peerSearchText.set("");
  EXPECT_TRUE(view.listView()->isVisible());
  EXPECT_FALSE(empty->isVisible());
}

TEST_F(PeersEngine, StatusSortReordersOnOnlineUpdatesAndTellsTheTabModel) {
  Peers& fav = *ffi->favoritePeersModel;
  fav.updatePeers({{"name", "load_fav_peers"}, {"peers", R"([{"id":"1"},{"id":"2"},{"id":"3"}])"}});
  PeerViewSettings settings;
  settings.peerSort.set("Status");
  PeersView view(fav, 1, *ffi->peerTabModel, settings, engine->scheduler(), {});
  // The list is not loaded again here; the changed online state alone must move peer 3 from the
  // last place to the first.
  fav.updateOnlineState({{"name", "callback_query_onlines"}, {"onlines", "3"}, {"offlines", ""}});
  EXPECT_EQ(view.shown().front()->id, "3");
  // The tab model follows later through the event loop. The list is tested for being empty first,
  // because front() on an empty one is undefined.
  ASSERT_TRUE(waitUntil([&] {
    return !ffi->peerTabModel->currentTabCachedPeers().empty() && ffi->peerTabModel->currentTabCachedPeers().front()->id == "3";
  }));
  EXPECT_EQ(view.listView()->model()->data(view.listView()->model()->index(0, 0)).toString(), "3");
  // Search and the empty list's tip.
  settings.peerSearchText.set("2");
  EXPECT_EQ(idsOf(view.shown()), std::vector<QString>{"2"});
  // The search text "2" is still set. An empty list nevertheless gives the favourites' own tip, as
  // the missing peers are not the search's doing.
  fav.updatePeers({{"name", "load_fav_peers"}, {"peers", "[]"}});
  auto* empty = view.findChild<QLabel*>("peers-empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->text().contains("empty_favorite_tip"));
}

TEST_F(PeersEngine, TagsTooltipIsPlainText) {
  Peers& fav = *ffi->favoritePeersModel;
  fav.updatePeers({{"name", "load_fav_peers"}, {"peers", R"([{"id":"1","tags":["<b>ops</b>"]}])"}});
  PeersView view(fav, 1, *ffi->peerTabModel, peerViewSettings(*engine), engine->scheduler(), {});
  // Qt shows a tooltip as rich text when it looks like markup, so the tag's name must arrive
  // escaped to be read as it was typed.
  const QString tip = view.listView()->model()->data(view.listView()->model()->index(0, 0), Qt::ToolTipRole).toString();
  EXPECT_TRUE(tip.contains("&lt;b&gt;ops&lt;/b&gt;")) << tip.toStdString();
  EXPECT_FALSE(tip.contains("<b>"));
}

TEST_F(PeersEngine, AutocompleteQueriesAreDebouncedAndNotRepeatedWithinFiveSeconds) {
  std::vector<std::vector<std::string>> sent;
  // The function given here takes the place of the real query: it notes the IDs and reports
  // completion at once, with an empty optional.
  AllPeersLoader loader(ffi, engine->scheduler(),
                        [&](std::vector<std::string> ids, std::function<void(std::optional<QString>)> done) {
                          sent.push_back(ids);
                          done(std::nullopt);
                        });
  loader.init({});
  const PeerList options = {peer("1"), peer("2")};
  loader.queryOnlines({peer("1")});
  clock->advance(100);
  loader.queryOnlines({peer("1"), peer("3")});
  clock->advance(100);
  // This third call comes at 200 ms and starts the 300 ms wait anew. The one query therefore goes
  // out at 500 ms, with the IDs of the last call only; peer 3 from the second call is never asked
  // for.
  loader.queryOnlines(options);
  clock->advance(299);
  EXPECT_TRUE(sent.empty());
  clock->advance(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(loader.lastQueriedIds.empty());
  loader.queryOnlines(options);  // the same set within 5 s: nothing
  clock->advance(1000);
  EXPECT_EQ(sent.size(), 1u);
  // The query went out at 500 ms and the clock now stands at 5500, five seconds later, so the same
  // set is accepted again. It still waits its 300 ms before it is sent.
  clock->advance(4000);
  loader.queryOnlines(options);
  clock->advance(300);
  EXPECT_EQ(sent.size(), 2u);

  // Online answers: an ID named nowhere keeps its flag; after clear nothing changes.
  loader.peers = {peer("1"), peer("2")};
  loader.peers[1]->online = true;
  loader.updateOnlineState({{"name", "callback_query_onlines"}, {"onlines", "1"}, {"offlines", ""}});
  EXPECT_TRUE(loader.peers[0]->online && loader.peers[1]->online);
  // Clearing stops queries and online updates but leaves the peers in the list, which the last
  // check reads by index.
  loader.clear();
  loader.queryOnlines(options);
  clock->advance(1000);
  EXPECT_EQ(sent.size(), 2u);
  loader.updateOnlineState({{"name", "callback_query_onlines"}, {"onlines", ""}, {"offlines", "1,2"}});
  EXPECT_TRUE(loader.peers[0]->online);
}

// ---- the page in the main window of the stand-in host ----

class HomeTab : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    // Gives the core's answer to the display query, one display of 1920 by 1080, before a host is
    // started that may ask for it.
    core::scriptSync("main_get_displays", core::str(R"([{"x":0,"y":0,"w":1920,"h":1080}])"));
  }
  void TearDown() override {
    // A connection started from the page finishes its steps first.
    QTest::qWait(200);
    // The host goes while the core still has its state; only then is the core reset for the next
    // test.
    host.reset();
    core::reset();
  }
  // Lists and options for the core must be set before this call, as the page reads them while
  // starting. It returns once the page exists, which can be some turns of the event loop after the
  // engine's start. Engine 0 is the main window's.
  void startMain() {
    host = std::make_unique<stand_in::Host>(stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine});
    host->createMain({});
    ASSERT_TRUE(bridge_test::run(host->start(0)));
    ASSERT_TRUE(waitUntil([&] { return page() != nullptr; }));
  }
  // Needs a started host: without an engine 0 the cast gives null, and the result is dereferenced
  // unchecked. The other helpers below go through this one.
  AppEngine& engine() { return *dynamic_cast<AppEngine*>(host->engine(0)); }
  // Looks the page up by object name on each call, so it is null until the page has been built.
  ConnectionPage* page() { return engine().shell().window()->findChild<ConnectionPage*>("connection-page"); }
  // May give null while the tab's view is not there yet, which is why tests check the pointer
  // before they use it.
  PeersView* view(int tab) { return page()->peerTabPage()->viewOf(tab); }
  PeerTabModel& tabModel() { return *FFI::global(engine())->peerTabModel; }
  // Goes through all the sub-windows and skips those whose engine or window is not there yet. It
  // gives false until a session window lists the ID, so it can be polled while the window is still
  // opening.
  bool sessionWindowShows(const QString& id) {
    for (auto wid : host->subWindowIds())
      if (auto* e = host->engine(wid); e && e->hostedWindow())
        if (auto* tabs = e->hostedWindow()->findChild<QWidget*>("session-window");
            tabs && tabs->property("peerIds").toStringList().contains(id))
          return true;
    return false;
  }
  std::unique_ptr<stand_in::Host> host;
};

TEST_F(HomeTab, CoreListsShowAndADoubleTapOpensASession) {
  // The first host name contains markup, and the second peer has an ID only and no host name.
  core::setPeerList(core::PeerList::recent,
                    ordered_json::array({{{"id", "111222333"}, {"hostname", "<b>mac</b>"}}, {{"id", "444"}}}));
  core::setOnlinePeers({"444"});
  startMain();
  engine().shell().window()->resize(900, 700);
  ASSERT_TRUE(waitUntil([&] { return view(0) && view(0)->shown().size() == 2; }));
  QListView* list = view(0)->listView();
  ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }));
  // The load's query comes back: the second card is online.
  ASSERT_TRUE(waitUntil([&] { return view(0)->shown()[1]->online; }));
  // A right click opens nothing.
  ASSERT_TRUE(waitUntil([&] { return list->visualRect(list->model()->index(0, 0)).isValid(); }));
  const QRect card = list->visualRect(list->model()->index(0, 0));
  // The click goes to the centre of the card, so the card must lie inside the visible part;
  // outside it the click would hit nothing.
  ASSERT_TRUE(list->viewport()->rect().contains(card.center())) << card.x() << "," << card.y();
  QTest::mouseClick(list->viewport(), Qt::RightButton, {}, card.center());
  // Nothing can be waited for when nothing should happen, so this gives a window time to open
  // before its absence is checked.
  QTest::qWait(50);
  EXPECT_TRUE(host->subWindowIds().empty());
  bridge_test::doubleClick(list->viewport(), card.center());
  EXPECT_TRUE(waitUntil([&] { return sessionWindowShows("111222333"); }));
  // Enter on the card the keys are on opens that card's session.
  list->setCurrentIndex(list->model()->index(1, 0));
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_TRUE(waitUntil([&] { return sessionWindowShows("444"); }));
}

// The header's buttons keep their places whether the tab lists peers (the
// Select button shows) or none: the search button is drawn where it was.
TEST_F(HomeTab, TheHeadersButtonsKeepTheirPlacesAsTheSelectButtonComesAndGoes) {
  core::setPeerList(core::PeerList::recent, ordered_json::array({{{"id", "111222333"}}}));
  startMain();
  QWidget* window = engine().shell().window();
  window->resize(900, 700);
  window->show();
  auto* search = page()->findChild<QToolButton*>("peer-search");
  auto* select = page()->findChild<QToolButton*>("peer-select");
  ASSERT_NE(search, nullptr);
  ASSERT_NE(select, nullptr);
  ASSERT_TRUE(waitUntil([&] { return view(0) && view(0)->shown().size() == 1 && select->isVisible(); }));
  QTest::qWait(20);
  // Taken in window coordinates, so that a move of any widget around the button shows as well.
  const QPoint withSelect = search->mapTo(window, QPoint(0, 0));
  // Only the recent list was filled, so the tab has no peers to select and the Select button
  // hides. If its space went with it, the search button would shift.
  page()->peerTabPage()->handleTabSelection(1);  // the favourites: none
  ASSERT_TRUE(waitUntil([&] { return tabModel().currentTab() == 1 && !select->isVisible(); }));
  QTest::qWait(20);
  EXPECT_EQ(search->mapTo(window, QPoint(0, 0)), withSelect);
}

TEST_F(HomeTab, TypedIdIsGroupedOptionsOfferKnownPeersAndConnectTrims) {
  core::setPeerList(core::PeerList::recent, ordered_json::array({{{"id", "123456789"}, {"alias", "Desk"}},
                                                                 {{"id", "123999"}},
                                                                 {{"id", "555"}}}));
  startMain();
  QLineEdit* field = page()->idField();
  // A widget has the keyboard focus only in the active window, so without this the wait below
  // would time out.
  QApplication::setActiveWindow(engine().shell().window());
  field->setFocus();
  ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
  // The options come from this loader; typing before it has its three peers would find too few.
  ASSERT_TRUE(waitUntil([&] { return page()->allPeersLoader().isPeersLoaded && page()->allPeersLoader().peers.size() == 3; }));
  field->clear();
  QTest::keyClicks(field, "1234");
  // The field shows the digits in groups of three from the right, while the controller keeps the
  // ID without spaces.
  EXPECT_EQ(field->text(), "1 234");
  EXPECT_EQ(page()->idController().id(), "1234");
  auto* popup = page()->optionsPopup();
  ASSERT_TRUE(popup->isVisible());
  EXPECT_EQ(idsOf(popup->options()), std::vector<QString>{"123456789"});
  // One option gives 52, and the two that contain "123" give 100 further down; these are the
  // heights from the table of rules.
  EXPECT_EQ(popup->height(), 52);
  field->clear();
  QTest::keyClicks(field, "123");
  EXPECT_EQ(popup->options().size(), 2u);
  EXPECT_EQ(popup->height(), 100);
  // Choosing an option fills the field and starts nothing.
  QListView* options = popup->list();
  QTest::mouseClick(options->viewport(), Qt::LeftButton, {}, options->visualRect(options->model()->index(0, 0)).center());
  EXPECT_EQ(field->text(), "123 456 789");
  QTest::qWait(50);
  EXPECT_TRUE(host->subWindowIds().empty());
  page()->findChild<QPushButton*>("connect-button")->click();
  // The field holds "123 456 789", but the session is opened for the ID without its spaces.
  EXPECT_TRUE(waitUntil([&] { return sessionWindowShows("123456789"); }));
}

TEST_F(HomeTab, LastRemoteIdFillsTheFieldButNeverEmptiesWhatWasTyped) {
  struct Case {
    const char* last;
    const char* typed;
    const char* shown;
  } cases[] = {{"987654321", "", "987 654 321"},
               {"987654321", "555", "987 654 321"},
               {"987654321", "987654321", "987 654 321"},
               {"", "555", "555"}};
  // A case with a stored ID replaces even a different typed one, so 555 gives way to 987 654 321.
  // Only an empty answer leaves the typed text alone.
  for (const auto& c : cases) {
    // Also empties the journal, so that the wait for exactly one call holds in each round of the
    // loop.
    core::reset();
    core::scriptAsync("main_get_last_remote_id", {});  // answered below, after the typing
    startMain();
    ASSERT_TRUE(waitUntil([] { return core::journalOf("main_get_last_remote_id").size() == 1; }));
    page()->idField()->setText(c.typed);
    // Answers the held call on the port that was noted for it, now that the text is already in the
    // field.
    core::post(core::journalOf("main_get_last_remote_id")[0].port, core::replyOk(core::str(c.last)));
    core::flush();
    if (*c.last != '\0') {
      ASSERT_TRUE(waitUntil([&] { return page()->idField()->text() == c.shown; })) << c.last << " " << c.typed;
    } else {
      QTest::qWait(100);  // the answer's turn of the event loop
      EXPECT_EQ(page()->idField()->text(), c.shown);
    }
    QTest::qWait(50);
    // The host must be gone before the next round resets the core under it.
    host.reset();
  }
}

TEST_F(HomeTab, StoredTabOrderAndLayoutAreReadBackAtStartAndAStaleSortIsReplaced) {
  // "Last seen" is not among the sort choices. It is replaced by "Remote ID" in the settings and,
  // a little later, in the store too.
  core::setStoredOption(core::Store::LocalUi, "peer-sorting", "Last seen");
  core::setStoredOption(core::Store::LocalUi, "peer-tab-order", "[4,3,2,1,0]");
  core::setStoredOption(core::Store::LocalUi, "peer-card-ui-type", "1");
  startMain();
  PeerTabSwitchBar* bar = page()->peerTabPage()->switchBar();
  ASSERT_TRUE(waitUntil([&] { return bar->count() == 5; }));
  EXPECT_EQ(bar->tabs(), (std::vector<int>{4, 3, 2, 1, 0}));
  EXPECT_EQ(peerViewSettings(engine()).peerCardUiType.get(), PeerUiType::tile);
  EXPECT_EQ(peerViewSettings(engine()).peerSort.get(), "Remote ID");
  ASSERT_TRUE(waitUntil([] { return core::storedOption(core::Store::LocalUi, "peer-sorting") == "Remote ID"; }));
}

// The sort and the view menus are radio rows: one choice is ticked, a
// ticked one stays ticked when chosen again; the view button shows the
// chosen layout.
TEST_F(HomeTab, SortAndViewMenusTickOneChoiceAndTheViewButtonShowsTheLayout) {
  startMain();
  QWidget* window = engine().shell().window();
  // Presses and releases the button, then looks in the whole window for the menu by its object
  // name. The result is null if no menu appeared in time, so callers check it.
  auto openMenu = [&](const char* button) -> PopupMenu* {
    QTest::mousePress(page()->findChild<QToolButton*>(button), Qt::LeftButton);
    QTest::mouseRelease(page()->findChild<QToolButton*>(button), Qt::LeftButton);
    PopupMenu* menu = nullptr;
    waitUntil([&] {
      menu = dynamic_cast<PopupMenu*>(window->findChild<QWidget*>("popupMenu"));
      return menu != nullptr && menu->isVisible();
    });
    return menu;
  };
  // Gives row numbers that include the heading. The heading has no radio button and is skipped, so
  // the first choice is row 1.
  auto ticked = [](PopupMenu* menu) {
    std::vector<int> rows;
    for (size_t i = 0; i < menu->items().size(); ++i)
      if (auto* dot = menu->items()[i]->findChild<QRadioButton*>(); dot && dot->isChecked()) rows.push_back(int(i));
    return rows;
  };
  auto choose = [](PopupMenu* menu, int row) {
    QWidget* item = menu->items()[static_cast<size_t>(row)];
    QTest::mouseClick(item, Qt::LeftButton, {}, item->rect().center());
  };

  PopupMenu* sort = openMenu("peer-sort");
  ASSERT_NE(sort, nullptr);
  ASSERT_EQ(sort->items().size(), 5u);  // the heading, then the four choices
  EXPECT_EQ(ticked(sort), std::vector<int>{1});
  choose(sort, 4);  // "Status"
  EXPECT_EQ(ticked(sort), std::vector<int>{4});
  EXPECT_EQ(peerViewSettings(engine()).peerSort.get(), "Status");
  choose(sort, 1);  // "Remote ID"
  choose(sort, 1);  // again: it stays the choice
  EXPECT_EQ(ticked(sort), std::vector<int>{1});
  EXPECT_EQ(peerViewSettings(engine()).peerSort.get(), "Remote ID");
  EXPECT_EQ(core::storedOption(core::Store::LocalUi, "peer-sorting"), "Remote ID");
  EXPECT_TRUE(sort->isVisible());  // the sort menu stays open
  sort->dismissAll();
  // Both menus have the same object name. The old one must be gone before the next is opened, or
  // the search would find it again.
  ASSERT_TRUE(waitUntil([&] { return window->findChild<QWidget*>("popupMenu") == nullptr; }));

  auto* viewButton = page()->findChild<QToolButton*>("peer-view-type");
  // A picture of the button in the first layout, compared with a later one to see that the icon
  // really changes.
  const QImage gridIcon = viewButton->grab().toImage();
  PopupMenu* views = openMenu("peer-view-type");
  ASSERT_NE(views, nullptr);
  EXPECT_EQ(ticked(views), std::vector<int>{1});  // big tiles
  choose(views, 3);                               // "List": chosen, the menu closes
  ASSERT_TRUE(waitUntil([&] { return window->findChild<QWidget*>("popupMenu") == nullptr; }));
  EXPECT_EQ(peerViewSettings(engine()).peerCardUiType.get(), PeerUiType::list);
  EXPECT_EQ(core::storedOption(core::Store::LocalUi, "peer-card-ui-type"), "2");
  EXPECT_NE(viewButton->grab().toImage(), gridIcon);
  // The menu closed on the choice, so the old pointer is no longer used and a new menu is fetched.
  // The sort menu above stays open and keeps its pointer.
  views = openMenu("peer-view-type");
  ASSERT_NE(views, nullptr);
  EXPECT_EQ(ticked(views), std::vector<int>{3});
  views->dismissAll();
}

// The title's help icon tells what to type once the pointer rests on it;
// closing the main window tells the core.
TEST_F(HomeTab, TheTitleHasItsHelpIconAndTheWindowsCloseReachesTheCore) {
  startMain();
  QWidget* window = engine().shell().window();
  auto* help = page()->findChild<QLabel*>("connection-page-help");
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  auto* tip = help->findChild<common::DelayedToolTip*>();
  ASSERT_NE(tip, nullptr);
  // Sent straight to the label, so the test does not depend on where the real pointer is. The
  // tooltip comes after a delay, hence the wait.
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), help->mapToGlobal(QPointF(2, 2)));
  QApplication::sendEvent(help, &enter);
  ASSERT_TRUE(waitUntil([&] { return tip->shown() != nullptr && tip->shown()->isVisible(); }));
  EXPECT_EQ(tip->shown()->text(), "id_input_tip");

  EXPECT_TRUE(core::journalOf("main_on_main_window_close").empty());
  window->close();
  ASSERT_TRUE(waitUntil([] { return core::journalOf("main_on_main_window_close").size() == 1; }));
}

TEST_F(HomeTab, TabsReorderByDragAndLeftShiftDrivesRanges) {
  core::setPeerList(core::PeerList::recent,
                    ordered_json::array({{{"id", "1"}}, {{"id", "2"}}, {{"id", "3"}}, {{"id", "4"}}}));
  startMain();
  PeerTabSwitchBar* bar = page()->peerTabPage()->switchBar();
  ASSERT_TRUE(waitUntil([&] { return bar->count() == 5; }));
  // Tab 0 moves to insertion point 3, behind tab 2, which turns 0,1,2,3,4 into 1,2,0,3,4.
  bar->moveTab(0, 2);  // as a drag ends: recent dropped behind "Discovered"
  EXPECT_EQ(tabModel().tabOrder(), (std::array<int, 5>{1, 2, 0, 3, 4}));
  ASSERT_TRUE(waitUntil([] { return core::storedOption(core::Store::LocalUi, "peer-tab-order") == "[1,2,0,3,4]"; }));

  // The selection works on the tab model's own copy of the list, which arrives later than the
  // view's.
  ASSERT_TRUE(waitUntil([&] { return tabModel().currentTabCachedPeers().size() == 4; }));
  tabModel().setMultiSelectionMode(true);
  const auto& shown = view(0)->shown();
  tabModel().select(shown[0]);
  QWidget* window = engine().shell().window();
  // Both Shift keys have the same Qt key, so only the native key code, the fifth argument, tells
  // them apart. The press carries the Shift modifier and the release does not.
  const auto shift = [&](QEvent::Type type, quint32 nativeKey) {
    QKeyEvent e(type, Qt::Key_Shift, type == QEvent::KeyPress ? Qt::ShiftModifier : Qt::NoModifier, 0, nativeKey, 0);
    QApplication::sendEvent(window, &e);
  };
  shift(QEvent::KeyPress, 0xFFE2);  // the right Shift key: no range
  EXPECT_FALSE(tabModel().isShiftDown());
  shift(QEvent::KeyPress, 0x38);  // the left one, by its macOS code
  EXPECT_TRUE(tabModel().isShiftDown());
  tabModel().select(shown[3]);
  // The range goes from the first peer selected to the fourth and takes in the two between them;
  // without it only the two chosen ones would be selected.
  EXPECT_EQ(tabModel().selectedPeers().size(), 4u);
  shift(QEvent::KeyRelease, 0x38);
  EXPECT_FALSE(tabModel().isShiftDown());
}

TEST_F(HomeTab, StatusLineFollowsTheCoresConnectStatus) {
  // The answer is set before the start, so that the page's first query already gets it.
  core::scriptAsync("main_get_connect_status", {core::replyOk(core::str(R"({"status_num":1,"video_conn_count":2})"))});
  startMain();
  auto* status = page()->onlineStatus();
  ASSERT_NE(status, nullptr);
  auto* text = status->findChild<QLabel*>("online-status-text");
  ASSERT_TRUE(waitUntil([&] { return text->text() == "Ready"; })) << text->text().toStdString();
  // The ready colour 0xFF3DD56D, given by name without its alpha part.
  EXPECT_EQ(status->findChild<QLabel*>("online-status-dot")->property("dotColor").toString(), "#3dd56d");
  // The same answer also reaches the engine's shared state, the count as well as the status.
  EXPECT_EQ(engine().ui().state().videoConnCount.get(), 2);
  EXPECT_EQ(engine().ui().state().svcStatus.get(), SvcStatus::ready);
}


TEST_F(HomeTab, TheAddressBookTabHoldsItsPageAndToggleTagsHidesThePanelAndStoresIt) {
  // The tab index and the panel's switch are kept in two different stores, LocalUi and Local; a
  // value put into the other one would not be found.
  core::setStoredOption(core::Store::LocalUi, "peer-tab-index", "3");
  core::setStoredOption(core::Store::Local, "hideAbTagsPanel", "Y");
  startMain();
  engine().shell().window()->resize(900, 700);
  common::AddressBookPage* abPage = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    abPage = page()->findChild<common::AddressBookPage*>("address-book-page");
    return abPage != nullptr;
  }));
  EXPECT_EQ(abPage->mode(), common::AddressBookPage::Mode::signedOut);  // nobody signed in: "Login" only
  ASSERT_TRUE(waitUntil([&] { return abPage->loginButton()->isVisible(); }));
  // The tab's view is the page's peer list.
  EXPECT_TRUE(abPage->isAncestorOf(view(3)));
  EXPECT_TRUE(peerViewSettings(engine()).hideAbTagsPanel.get());
  auto* toggle = page()->peerTabPage()->findChild<QToolButton*>("peer-toggle-tags");
  ASSERT_TRUE(waitUntil([&] { return toggle->isVisible(); }));
  toggle->click();
  // The switch flips once the core stored the choice.
  EXPECT_TRUE(waitUntil([&] { return !peerViewSettings(engine()).hideAbTagsPanel.get(); }));
  // A shown panel is stored as an empty value or as none, so both are accepted; only "Y" means
  // hidden.
  EXPECT_TRUE(waitUntil([] {
    const auto v = core::storedOption(core::Store::Local, "hideAbTagsPanel");
    return !v || v->empty();
  }));
  // The first click's change has been stored by now, so this one starts from a settled state and
  // leads back to "Y".
  toggle->click();
  EXPECT_TRUE(waitUntil([] { return core::storedOption(core::Store::Local, "hideAbTagsPanel") == "Y"; }));
  // Only the address-book tab offers it.
  page()->peerTabPage()->handleTabSelection(0);
  EXPECT_TRUE(waitUntil([&] { return !toggle->isVisible(); }));
}

}  // namespace

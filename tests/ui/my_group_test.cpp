// The group tab and the peer tab page's controls: the rules of the left
// list and the device filter, then the page in the main window of the
// stand-in host signed in against the test API server - its states, the
// selection and search, a slow forced refresh that lands after the
// selection changed, the web-console link, the tag-panel switch and a
// card's long press.
#include <memory>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "bridge_test_support.h"
#include "common/ab_bindings.h"
#include "common/group_bindings.h"
#include "common/theme.h"
#include "common/widgets/address_book.h"
#include "common/widgets/dialog.h"
#include "common/widgets/my_group.h"
#include "common/widgets/peer_tab_page.h"
#include "common/widgets/peers_view.h"
#include "desktop/pages/connection_page.h"
#include "host.h"
#include "main.h"
#include "models/group_model.h"
#include "models/model.h"
#include "stand_in_core.h"
#include "support/api_server.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;
using nlohmann::ordered_json;
using qexa_test::ApiServer;
using namespace ui;

// Takes the addresses the page opens instead of the desktop.
class WebCatcher : public QObject {
  Q_OBJECT
 public:
  // Addresses in the order they were opened, as QUrl::toString gives them. The tests check both
  // the count and the text, so a second or an unwanted opening shows as well.
  QStringList urls;
 public Q_SLOTS:
  // QDesktopServices calls this by the name given to setUrlHandler. It has to stay a slot with one
  // QUrl argument, or the lookup through the meta-object finds nothing and no address is recorded.
  void open(const QUrl& url) { urls << url.toString(); }
};

namespace {

// Does nothing unless QEXA_SCREENSHOT_DIR is set, so an ordinary run writes no pictures. The
// result has no part in whether a test passes.
void screenshot(QWidget* w, const QString& name) {
  const QByteArray dir = qgetenv("QEXA_SCREENSHOT_DIR");
  if (dir.isEmpty() || w == nullptr) return;
  // QPixmap::save does not create directories, so the path has to exist before the picture is
  // written.
  QDir().mkpath(QString::fromUtf8(dir));
  w->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

// Only the two names the label and search rules read are filled in; the other fields keep their
// defaults.
UserPayload user(const QString& name, const QString& display) {
  UserPayload u;
  u.name = name;
  u.displayName = display;
  return u;
}

// The host name is built from the id, "5" giving "host-5". That lets one filter case search for a
// text that occurs in the device but in neither its owner nor its group.
PeerPtr device(const QString& id, const QString& owner, const QString& group = {}) {
  auto p = std::make_shared<Peer>();
  p->id = id;
  p->loginName = owner;
  p->deviceGroupName = group;
  p->hostname = "host-" + id;
  return p;
}

// Flattens each row into one text that holds its kind, its label and the "me" mark, such as "U:Ann
// (@ann)*". The rows keep their order, so comparing the result checks the sorting too.
std::vector<QString> labels(const std::vector<AccessibleRow>& rows) {
  std::vector<QString> out;
  for (const auto& r : rows) out.push_back((r.isDeviceGroup ? "G:" : "U:") + r.label + (r.isMe ? "*" : ""));
  return out;
}

TEST(GroupPageRules, RowsLabelsSearchAndTheDeviceFilter) {
  // The rules are free functions over the model, so this test needs neither an engine nor a
  // window.
  GroupModel m;
  // The group "ann" shares its name with a user on purpose: the taps further down depend on that
  // collision.
  m.deviceGroups = {{"Lab"}, {"ann"}};
  m.users = {user("ann", "Ann"), user("bob", "Ann"), user("cy", " "), user("dee", "Dee")};
  *m.peers = {};
  // Two listed users share "Ann": both named; a blank display name shows the name.
  EXPECT_EQ(labels(accessibleRows(m, "ann")),
            (std::vector<QString>{"G:Lab", "G:ann", "U:Ann (@ann)*", "U:Ann (@bob)", "U:cy", "U:Dee"}));
  // A search that leaves one of them drops the suffix; labels match too.
  m.searchAccessibleItemNameText.set("BO");
  // "BO" finds "bob" whatever the case, and user "ann" drops out. With one "Ann" left in the list
  // the label no longer needs "(@bob)".
  EXPECT_EQ(labels(accessibleRows(m, "ann")), (std::vector<QString>{"U:Ann"}));
  m.searchAccessibleItemNameText.set("ann");
  // Bob stays in the result through his label "Ann", though his name does not contain the search.
  // With an empty current user no row is marked, hence no "*".
  EXPECT_EQ(labels(accessibleRows(m, "")), (std::vector<QString>{"G:ann", "U:Ann (@ann)", "U:Ann (@bob)"}));

  // The filter: with a search, a device passes by its owner or its existing group only.
  struct Case {
    // The text typed into the search, the device offered to the filter, and whether it should
    // pass.
    const char* search;
    PeerPtr device;
    bool shown;
  } cases[] = {
      {"", device("1", "zed"), true},
      {"ann", device("2", "bob"), true},            // bob's display label is "Ann"
      {"lab", device("3", "zed", "Lab"), true},     // its group exists and matches
      {"gone", device("4", "zed", "gone"), false},  // no such group
      {"host-5", device("5", "zed"), false},        // its own host name does not count
      {"dee", device("6", "dee"), true},
  };
  // Nothing is selected yet, so the search alone decides these cases.
  for (const auto& c : cases) {
    m.searchAccessibleItemNameText.set(c.search);
    EXPECT_EQ(myGroupPeerFilter(m, *c.device), c.shown) << c.search << " " << c.device->id.toStdString();
  }

  // Taps: select, tap again to clear; a group of the selected user's name clears too.
  m.searchAccessibleItemNameText.set("");
  // The flag tells a group from a user, so false here picks the user "ann" and not the group of
  // that name.
  tapAccessibleRow(m, false, "ann");
  EXPECT_EQ(m.selectedAccessibleItemName.get(), "ann");
  // With a user selected the owner decides: bob's device goes, and ann's passes although it also
  // belongs to a group.
  EXPECT_FALSE(myGroupPeerFilter(m, *device("7", "bob")));
  EXPECT_TRUE(myGroupPeerFilter(m, *device("8", "ann", "Lab")));
  tapAccessibleRow(m, true, "ann");
  // The tap on group "ann" met the selected name "ann" and counted as a second tap, so the name is
  // emptied. The kind flag still moves to the tapped row, which is why it reads true with nothing
  // selected.
  EXPECT_EQ(m.selectedAccessibleItemName.get(), "");
  EXPECT_TRUE(m.isSelectedDeviceGroup.get());
  tapAccessibleRow(m, true, "Lab");
  // With a group selected only the device's group is compared. Device 9 passes through "Lab",
  // while device 10, whose owner happens to be called "Lab", does not.
  EXPECT_TRUE(myGroupPeerFilter(m, *device("9", "bob", "Lab")));
  EXPECT_FALSE(myGroupPeerFilter(m, *device("10", "Lab")));
  // The second tap empties the selection, so device 10, refused a moment ago, passes again.
  tapAccessibleRow(m, true, "Lab");
  EXPECT_TRUE(myGroupPeerFilter(m, *device("10", "Lab")));

  // An initial is a whole visible character and not one code unit: "e" with its combining accent
  // stays together as it is raised. Upper case may also be longer than its source, as the sharp s
  // becomes "SS".
  const std::pair<QString, QString> initials[] = {
      {"", ""}, {"ann", "A"}, {QString::fromUtf8("e\u0301va"), QString::fromUtf8("E\u0301")}, {"\u00dfx", "SS"}};
  for (const auto& [in, out] : initials) EXPECT_EQ(accessibleInitial(in), out) << in.toStdString();
}

// ---- the page in the main window ----

class GroupTab : public ::testing::Test {
 protected:
  // The order counts. The core is emptied before anything is scripted or stored in it, the user
  // exists before a token is issued for it, and the server runs before its address is stored. The
  // host comes later, in startMain, so that it finds all of this in place.
  void SetUp() override {
    core::reset();
    core::scriptSync("main_get_displays", core::str(R"([{"x":0,"y":0,"w":1920,"h":1080}])"));
    api.addUser({.name = "alice", .password = "pw", .displayName = "Alice"});
    api.withState([](ApiServer::State& s) {
      // The devices are spread so that each selection gives another set: bob owns 702 and 703,
      // "Lab" holds 701 and 702, "Office" only 703. A filter that mixed up owner and group would
      // give the wrong ids.
      s.groups.deviceGroups.items = {ordered_json{{"name", "Lab"}}, ordered_json{{"name", "Office"}}};
      s.groups.users.items = {ordered_json{{"name", "bob"}, {"display_name", "Bob"}, {"status", 1}},
                              ordered_json{{"name", "alice"}, {"display_name", "Alice"}, {"status", 1}}};
      s.groups.devices.items = {deviceJson("701", "alice", "Lab"), deviceJson("702", "bob", "Lab"),
                                deviceJson("703", "bob", "Office")};
    });
    api.start();
    // The web-console test overwrites this same option later to offer an address that must not be
    // opened.
    core::setStoredOption(core::Store::Global, "api-server", api.url());
    core::setStoredOption(core::Store::Local, "enable-ui-http-on-core", "N");
    core::setStoredOption(core::Store::Local, "access_token", api.issueToken("alice"));
  }
  // The wait turns the event loop after the server has stopped but while the host still exists, so
  // that what the stop leaves queued is handled before the pages are destroyed. The core is reset
  // last because the host uses it until it is gone.
  void TearDown() override {
    api.stop();
    QTest::qWait(100);
    host.reset();
    core::reset();
  }
  // The device name and the note come from the id, "pc701" and "n701", and contain no owner or
  // group name that a search could hit by chance.
  static ordered_json deviceJson(const std::string& id, const std::string& owner, const std::string& group) {
    return ordered_json{{"id", id},          {"info", {{"device_name", "pc" + id}, {"os", "Windows / 11"}}},
                        {"status", 1},       {"user_name", owner},
                        {"device_group_name", group}, {"note", "n" + id}};
  }
  // Stays void because the ASSERT macros return from the function they stand in. SetUp stores the
  // token in either case; signedIn only decides whether the user name is set, and that is what the
  // group tab goes by when it chooses between login and lists.
  void startMain(bool signedIn = true) {
    host = std::make_unique<stand_in::Host>(stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine});
    host->createMain({});
    ASSERT_TRUE(bridge_test::run(host->start(0)));
    // The page is not assumed to exist as soon as start has answered, so it is looked up until it
    // is found.
    ASSERT_TRUE(waitUntil([&] { return page() != nullptr; }));
    engine().shell().window()->resize(900, 700);
    if (signedIn) FFI::global(engine())->userModel->userName.set("alice");
  }
  // Usable only after createMain, since the result of the cast is dereferenced at once.
  AppEngine& engine() { return *dynamic_cast<AppEngine*>(host->engine(0)); }
  // Null until the page has been built, which startMain relies on while it waits. The other
  // helpers dereference it and so need startMain first.
  ConnectionPage* page() { return engine().shell().window()->findChild<ConnectionPage*>("connection-page"); }
  PeerTabPage* tabs() { return page()->peerTabPage(); }
  GroupModel& groups() { return common::windowGroupModel(engine()); }
  // May still be null before the group tab has been opened; openGroupTab tests for that before it
  // asks for visibility.
  MyGroup* myGroup() { return tabs()->myGroup(); }
  // The ids come in the order of the view, so the comparisons fix the order of the cards as well
  // as the choice.
  std::vector<QString> shownIds() {
    std::vector<QString> out;
    for (const auto& p : myGroup()->view()->shown()) out.push_back(p->id);
    return out;
  }
  // An item keeps its name in UserRole and its kind in the role after it. Both are compared
  // because a group and a user may share a name. The result is null while the row is not listed.
  QListWidgetItem* row(const QString& name, bool isGroup) {
    QListWidget* list = myGroup()->accessibleList();
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->data(Qt::UserRole).toString() == name && list->item(i)->data(Qt::UserRole + 1).toBool() == isGroup)
        return list->item(i);
    return nullptr;
  }
  // A real mouse click on the row, so the list's own event handling is tested too. visualItemRect
  // is in viewport coordinates, which is why the click goes to the viewport and not to the list.
  void tap(const QString& name, bool isGroup) {
    QListWidget* list = myGroup()->accessibleList();
    ASSERT_TRUE(waitUntil([&] { return row(name, isGroup) != nullptr; })) << name.toStdString();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(row(name, isGroup)).center());
  }
  void openGroupTab() {
    tabs()->handleTabSelection(static_cast<int>(PeerTabIndex::group));
    ASSERT_TRUE(waitUntil([&] { return myGroup() != nullptr && myGroup()->isVisible(); }));
  }

  // Declared before the host, so that members destroyed in reverse order take the host down first,
  // even when TearDown did not get that far.
  ApiServer api;
  std::unique_ptr<stand_in::Host> host;
};

TEST_F(GroupTab, SignedOutShowsOnlyLoginThenTheFirstPullShowsProgressAndTheListsWithTheSelection) {
  // The token is already stored, yet the page has to offer the login because no user name is set.
  startMain(false);
  openGroupTab();
  EXPECT_EQ(myGroup()->shownState(), "login");
  EXPECT_NE(myGroup()->findChild<QPushButton*>("my-group-login"), nullptr);

  // Signed in: while the first pull runs the page shows the progress.
  api.setFault("/api/peers", {.delayMs = 400});
  FFI::global(engine())->userModel->userName.set("alice");
  groups().pull(false);
  // The 400 ms delay keeps the first pull open long enough for the polling to see "loading"; a
  // quick answer could pass between two looks.
  ASSERT_TRUE(waitUntil([&] { return myGroup()->shownState() == "loading"; }));
  ASSERT_TRUE(waitUntil([&] { return myGroup()->shownState() == "body" && shownIds().size() == 3; }));
  api.clearFaults();

  // Groups first, then users with the signed-in one first and marked "Me".
  QListWidget* list = myGroup()->accessibleList();
  // Two groups and two users. The server lists bob before alice, so finding alice at index 2 shows
  // that the signed-in user was moved up.
  ASSERT_EQ(list->count(), 4);
  EXPECT_EQ(list->item(0)->data(Qt::UserRole).toString(), "Lab");
  EXPECT_EQ(list->item(2)->data(Qt::UserRole).toString(), "alice");
  EXPECT_NE(list->itemWidget(list->item(2))->findChild<QLabel*>("my-group-me"), nullptr);
  EXPECT_EQ(list->itemWidget(list->item(3))->findChild<QLabel*>("my-group-me"), nullptr);

  // Bob's two devices lie in different groups, so this result can come only from the owner.
  tap("bob", false);
  ASSERT_TRUE(waitUntil([&] { return shownIds() == std::vector<QString>{"702", "703"}; }));
  EXPECT_TRUE(list->itemWidget(row("bob", false))->property("selected").toBool());
  QTest::qWait(50);  // the cards are laid out on the next turns of the event loop
  screenshot(engine().shell().window(), "group-tab");
  tap("bob", false);  // again: every device
  ASSERT_TRUE(waitUntil([&] { return shownIds().size() == 3; }));
  tap("Office", true);
  ASSERT_TRUE(waitUntil([&] { return shownIds() == std::vector<QString>{"703"}; }));

  // Typing a search clears the selection; devices pass by owner or group.
  QTest::keyClicks(myGroup()->searchField(), "ali");
  // The selection is checked right after the keys, while the devices and rows are given time to
  // follow. "ali" matches alice alone: her device 701 remains, and one row of four.
  EXPECT_EQ(groups().selectedAccessibleItemName.get(), "");
  ASSERT_TRUE(waitUntil([&] { return shownIds() == std::vector<QString>{"701"}; }));
  ASSERT_TRUE(waitUntil([&] { return list->count() == 1; }));
}

// The drawn icons of the page follow a switch of the window's theme: the
// device-group sign and the search glass are painted in the theme's text
// and hint colours, light on the dark theme's window after a switch from
// light, dark again after the switch back.
TEST_F(GroupTab, TheDrawnIconsFollowAThemeSwitch) {
  startMain();
  QWidget* window = engine().shell().window();
  // Starts from a known light theme, so that the first switch in the loop below is a real change.
  applyTheme(window, false);
  openGroupTab();
  ASSERT_TRUE(waitUntil([&] { return row("Lab", true) != nullptr; }));
  // The mean lightness of an icon's drawn strokes.
  auto strokes = [](const QImage& image) {
    double sum = 0;
    // Counts only pixels with an alpha above 160. Faint edges and the clear background would
    // otherwise pull the mean away from the colour of the strokes.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (const QColor c = image.pixelColor(x, y); c.alpha() > 160) {
          sum += c.lightness();
          ++n;
        }
    // Lightness runs from 0 to 255, so -1 cannot be mistaken for a measured value. It stands for
    // an image without strokes, an empty one included.
    return n == 0 ? -1.0 : sum / n;
  };
  // The row is looked up on every call because a theme switch may rebuild the list, and a kept
  // item pointer could then dangle. The label is found without a name, so the icon has to remain
  // the first QLabel that Qt finds in the row's widget.
  auto groupIcon = [&] {
    QListWidgetItem* item = row("Lab", true);
    QLabel* icon = item ? myGroup()->accessibleList()->itemWidget(item)->findChild<QLabel*>() : nullptr;
    return icon ? strokes(icon->pixmap().toImage()) : -1.0;
  };
  // Takes the first action of the search field as the glass; an action put in front of it would be
  // measured instead.
  auto glass = [&] {
    const auto actions = myGroup()->searchField()->actions();
    return actions.isEmpty() ? -1.0 : strokes(actions.front()->icon().pixmap(16, 16).toImage());
  };
  for (bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "to dark" : "to light");
    applyTheme(window, dark);
    // Strokes on the dark theme must average above 120 and those on the light theme below 200. The
    // -1 for a missing icon fails both ways, so an icon that vanishes does not pass as dark.
    const auto ok = [dark](double lightness) { return lightness >= 0 && (dark ? lightness > 120 : lightness < 200); };
    // The measurement is repeated until it fits, since the repainting may come on a later turn of
    // the event loop. The text after it shows the last lightness if it never does.
    EXPECT_TRUE(waitUntil([&] { return ok(groupIcon()); })) << groupIcon();
    EXPECT_TRUE(waitUntil([&] { return ok(glass()); })) << glass();
  }
}

TEST_F(GroupTab, AForcedRefreshSpinsKeepsTheOldDataAndLandsOnTheCurrentSelection) {
  startMain();
  openGroupTab();
  ASSERT_TRUE(waitUntil([&] { return shownIds().size() == 3; }));
  // Exactly one request: signing in and opening the tab together lead to a single pull.
  EXPECT_EQ(api.journalOf("/api/peers").size(), 1u);
  // A tab click pulls only when the groups never were.
  tabs()->handleTabSelection(static_cast<int>(PeerTabIndex::recent));
  openGroupTab();
  // That no request is sent cannot be waited for, so a wrong second pull gets 50 ms to reach the
  // journal.
  QTest::qWait(50);
  EXPECT_EQ(api.journalOf("/api/peers").size(), 1u);

  tap("Lab", true);
  ASSERT_TRUE(waitUntil([&] { return shownIds() == std::vector<QString>{"701", "702"}; }));
  // The server has changed, and answers slowly.
  api.withState([](ApiServer::State& s) {
    // Device 701 moves to "Office", 702 and 703 disappear, 704 and 705 are new. Each selection
    // thus has different ids before and after the refresh.
    s.groups.devices.items = {deviceJson("701", "alice", "Office"), deviceJson("704", "bob", "Lab"),
                              deviceJson("705", "bob", "Office")};
  });
  api.setFault("/api/peers", {.delayMs = 400});
  RefreshButton* refresh = tabs()->refreshButton();
  ASSERT_TRUE(refresh->isVisible());
  refresh->click();
  ASSERT_TRUE(waitUntil([&] { return refresh->spinning(); }));
  // While it runs the old devices stay and the banner hides.
  EXPECT_EQ(myGroup()->shownState(), "body");
  // The server already holds the new devices, for which "Lab" would give 704. Seeing 701 and 702
  // shows that the old data is still in use.
  EXPECT_EQ(shownIds(), (std::vector<QString>{"701", "702"}));
  // The user picks another group before the answer lands.
  tap("Office", true);
  // Still the old data under the new selection: 703 is gone from the server but remains the only
  // "Office" device the page knows. This has to be seen before the delayed answer lands.
  ASSERT_TRUE(waitUntil([&] { return shownIds() == std::vector<QString>{"703"}; }));
  ASSERT_TRUE(waitUntil([&] { return !refresh->spinning(); }));
  // One request from the first opening and one from the button. Picking another group filters the
  // devices already held and asks the server nothing.
  EXPECT_EQ(api.journalOf("/api/peers").size(), 2u);
  // The new list, for the selection of now.
  ASSERT_TRUE(waitUntil([&] { return shownIds() == std::vector<QString>{"701", "705"}; }));
  // The answer neither restores the selection from the time of the click nor clears the present
  // one. Had it been applied to "Lab", 704 would be showing.
  EXPECT_EQ(groups().selectedAccessibleItemName.get(), "Office");
}

TEST_F(GroupTab, WebConsoleOpensOnlyWebAddressesAndTheTagSwitchStoresItsState) {
  WebCatcher catcher;
  QDesktopServices::setUrlHandler("http", &catcher, "open");
  QDesktopServices::setUrlHandler("https", &catcher, "open");
  // The file scheme is caught too, so that opening the local address used below would be recorded
  // and not handed to the desktop.
  QDesktopServices::setUrlHandler("file", &catcher, "open");
  startMain();
  AbModel& ab = common::windowAbModel(engine());
  auto pull = ab.pullAb(ForcePullAb::listAndCurrent);
  // The pull's own answer and the book's initialized flag are both required before the tab is
  // opened.
  ASSERT_TRUE(waitUntil([&] { return pull.isReady() && ab.current()->initialized; }));
  tabs()->handleTabSelection(static_cast<int>(PeerTabIndex::ab));
  auto* web = tabs()->findChild<QToolButton*>("peer-web-console");
  ASSERT_TRUE(waitUntil([&] { return web->isVisible(); }));
  web->click();
  ASSERT_TRUE(waitUntil([&] { return catcher.urls.size() == 1; }));
  // The expected address also goes through QUrl, so both sides are written in the same form.
  EXPECT_EQ(catcher.urls[0], QUrl(QString::fromStdString(api.url())).toString());
  // Changed while the page is open: the click has to go by the option as it is now, and an address
  // that is not http or https must open nothing.
  core::setStoredOption(core::Store::Global, "api-server", "file:///etc/passwd");
  web->click();
  QTest::qWait(100);
  EXPECT_EQ(catcher.urls.size(), 1);
  // Not on other tabs.
  tabs()->handleTabSelection(static_cast<int>(PeerTabIndex::recent));
  ASSERT_TRUE(waitUntil([&] { return !web->isVisible(); }));
  // Desktop handlers hold for the whole process, and the catcher lives only as long as this test,
  // so they are removed here.
  QDesktopServices::unsetUrlHandler("http");
  QDesktopServices::unsetUrlHandler("https");
  QDesktopServices::unsetUrlHandler("file");

  tabs()->handleTabSelection(static_cast<int>(PeerTabIndex::ab));
  auto* tags = tabs()->findChild<QToolButton*>("peer-toggle-tags");
  ASSERT_TRUE(waitUntil([&] { return tags->isVisible(); }));
  EXPECT_TRUE(tags->isChecked());  // the panel shows
  tags->click();
  ASSERT_TRUE(waitUntil([] { return core::storedOption(core::Store::Local, "hideAbTagsPanel") == "Y"; }));
  ASSERT_TRUE(waitUntil([&] { return peerViewSettings(engine()).hideAbTagsPanel.get(); }));
  // The button is checked while the panel shows, the reverse of the stored option, which says that
  // it is hidden.
  EXPECT_FALSE(tags->isChecked());
  tags->click();
  // Showing the panel again may remove the option or store it empty; both are accepted as "not
  // hidden".
  ASSERT_TRUE(waitUntil([] { return core::storedOption(core::Store::Local, "hideAbTagsPanel").value_or("").empty(); }));
  ASSERT_TRUE(waitUntil([&] { return !peerViewSettings(engine()).hideAbTagsPanel.get(); }));
}

TEST_F(GroupTab, ALongPressSelectsACardAndItsReleaseDoesNotUndoIt) {
  // The list is in the core before the main window starts, so the page finds both peers when it
  // loads.
  core::setPeerList(core::PeerList::recent, ordered_json::array({{{"id", "1"}}, {{"id", "2"}}}));
  startMain(false);
  PeersView* view = tabs()->viewOf(0);
  ASSERT_TRUE(waitUntil([&] { return view->shown().size() == 2 && view->listView()->isVisible(); }));
  PeerTabModel& model = *FFI::global(engine())->peerTabModel;
  model.setMultiSelectionMode(true);
  QListView* list = view->listView();
  // A point inside the second card, 20 pixels in from its corner. Row 1 is peer "2", which the
  // checks below name.
  const QPoint at = list->visualRect(list->model()->index(1, 0)).topLeft() + QPoint(20, 20);
  QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at);
  // The button is still down. Waiting here turns the event loop until the long press fires, so the
  // selection is made before any release.
  ASSERT_TRUE(waitUntil([&] { return model.isPeerSelected("2"); }));
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
  QTest::qWait(50);
  // The release falls on the same point and could pass for a tap, which would toggle the card off
  // again. The 50 ms before this give such a toggle time to show.
  EXPECT_TRUE(model.isPeerSelected("2"));
  // A plain tap still toggles.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
  EXPECT_FALSE(model.isPeerSelected("2"));
}

TEST_F(GroupTab, TheSelectionBarTagsAndDeletesPeersOfTheAddressBook) {
  api.withState([](ApiServer::State& s) {
    // Filled in before the start, so that the first pull of the book already brings these three
    // peers and the one tag.
    auto& mine = s.ab.personal("alice");
    mine.peers = {ordered_json{{"id", "501"}}, ordered_json{{"id", "502"}}, ordered_json{{"id", "503"}}};
    mine.tags = {{"work", 0xFF336699u}};
  });
  startMain();
  AbModel& ab = common::windowAbModel(engine());
  auto pull = ab.pullAb(ForcePullAb::listAndCurrent);
  ASSERT_TRUE(waitUntil([&] { return pull.isReady() && ab.current()->initialized; }));
  tabs()->handleTabSelection(static_cast<int>(PeerTabIndex::ab));
  ASSERT_TRUE(waitUntil([&] {
    PeersView* v = tabs()->viewOf(static_cast<int>(PeerTabIndex::ab));
    return v && v->shown().size() == 3;
  }));
  PeersView* view = tabs()->viewOf(static_cast<int>(PeerTabIndex::ab));
  PeerTabModel& model = *FFI::global(engine())->peerTabModel;
  model.setMultiSelectionMode(true);
  // The first two cards are expected to be 501 and 502; 503 stays unselected as the control for
  // the tagging and is the one deleted later.
  model.select(view->shown()[0]);
  model.select(view->shown()[1]);
  auto* tagsButton = tabs()->findChild<QToolButton*>("peer-selection-tags");
  auto* abButton = tabs()->findChild<QToolButton*>("peer-selection-ab");
  ASSERT_TRUE(waitUntil([&] { return tagsButton->isVisible(); }));
  EXPECT_FALSE(abButton->isVisible());  // the current book is the only writable one
  tagsButton->click();
  auto& dm = FFI::global(engine())->dialogManager();
  // These tags are the dialog manager's handles for open dialogs, not tags of the address book.
  // The last one is the newest dialog.
  ASSERT_TRUE(waitUntil([&] { return !dm.tags().empty(); }));
  QWidget* dialog = dm.dialogWidget(dm.tags().back());
  auto chips = dialog->findChildren<common::AddressBookTag*>();
  // The book has a single tag, so the dialog offers a single chip, and clicking it picks "work".
  ASSERT_EQ(chips.size(), 1);
  QTest::mouseClick(chips[0], Qt::LeftButton);
  for (auto* b : dialog->findChildren<QPushButton*>())
    if (b->text() == "OK") b->click();
  // The end of multi-selection is the sign that the confirmed change went through; the server is
  // asked only after that.
  ASSERT_TRUE(waitUntil([&] { return !model.multiSelectionMode(); }));
  // Reads what the server holds, not the page's model. A peer without tags gives an empty array
  // and an unknown id gives null, so a lost peer is not taken for an untagged one.
  const auto tagsOf = [&](const std::string& id) {
    return api.withState([&](ApiServer::State& s) {
      for (const auto& p : s.ab.personal("alice").peers)
        if (p.value("id", "") == id) return p.value("tags", ordered_json::array());
      return ordered_json();
    });
  };
  EXPECT_EQ(tagsOf("501"), ordered_json::array({"work"}));
  EXPECT_EQ(tagsOf("502"), ordered_json::array({"work"}));
  EXPECT_EQ(tagsOf("503"), ordered_json::array());

  // Deleting from the book: the book's own call, multi-selection ends.
  ASSERT_TRUE(waitUntil([&] { return view->shown().size() == 3; }));
  // The tagging has ended the mode, so it is switched on again, and only the third card is
  // selected for deletion.
  model.setMultiSelectionMode(true);
  model.select(view->shown()[2]);
  auto* deleteButton = tabs()->findChild<QToolButton*>("peer-selection-delete");
  ASSERT_TRUE(waitUntil([&] { return deleteButton->isVisible(); }));
  deleteButton->click();
  ASSERT_TRUE(waitUntil([&] { return !dm.tags().empty(); }));
  for (auto* b : dm.dialogWidget(dm.tags().back())->findChildren<QPushButton*>())
    if (b->text() == "OK") b->click();
  ASSERT_TRUE(waitUntil([&] { return !model.multiSelectionMode(); }));
  // Polled on the server itself, so the test passes only once the deletion has arrived there and
  // not merely left the view.
  ASSERT_TRUE(waitUntil([&] { return api.withState([](ApiServer::State& s) { return s.ab.personal("alice").peers.size(); }) == 2u; }));
}

}  // namespace

#include "my_group_test.moc"

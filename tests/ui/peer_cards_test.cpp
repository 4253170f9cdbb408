// The peer cards' menus: the table of entries by tab and condition, and
// every entry in the main window of the stand-in host - the card's more
// button opening the popup, each entry's call in the stand-in core's
// journal, and the peer lists that the core answers next (favourites,
// aliases, removals).
#include <memory>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "bridge_test_support.h"
#include "common/ab_bindings.h"
#include "common/group_bindings.h"
#include "common/widgets/address_book.h"
#include "common/widgets/common_widgets.h"
#include "common/widgets/dialog.h"
#include "common/widgets/peer_card.h"
#include "common/widgets/peer_tab_page.h"
#include "common/widgets/peers_view.h"
#include "desktop/pages/connection_page.h"
#include "desktop/pages/remote_page.h"
#include "desktop/pages/session_tab_page.h"
#include "desktop/widgets/peer_card_menu.h"
#include "desktop/widgets/popup_menu.h"
#include "desktop/widgets/remote_toolbar.h"
#include "host.h"
#include "main.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/model.h"
#include "stand_in_core.h"
#include "support/api_server.h"
#include "utils/multi_window_manager.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;
using nlohmann::ordered_json;
using namespace ui;
using Item = CardMenuItem;
using qexa_test::ApiServer;

namespace {

// Saves a picture of the widget only when QEXA_SCREENSHOT_DIR is set; in an ordinary run, or with
// a null widget, it does nothing. The result of saving is not checked, so a test does not depend
// on the picture.
void screenshot(QWidget* w, const QString& name) {
  const QByteArray dir = qgetenv("QEXA_SCREENSHOT_DIR");
  if (dir.isEmpty() || w == nullptr) return;
  QDir().mkpath(QString::fromUtf8(dir));
  w->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

// Calls the entry table directly, with no window or core. Each row gives the facts that matter and
// the exact order expected, dividers included, so moving an entry fails as surely as dropping one.
TEST(CardMenuTable, EntriesFollowTheTabAndTheConditions) {
  constexpr int recent = 0, fav = 1, lan = 2, ab = 3, group = 4;
  using I = std::vector<Item>;
  const I tail = {Item::divider, Item::remove};
  // Facts that a row leaves out keep their defaults, so a row names only what makes it differ. The
  // read-only book, for instance, leaves out writable and so loses Rename, the notes and the
  // closing divider with Delete.
  struct Case {
    const char* name;
    PeerMenuFacts facts;
    I items;
  } cases[] = {
      {"recent, signed out", {.tab = recent},
       {Item::connection, Item::divider, Item::rename, Item::favorite, Item::divider, Item::remove}},
      {"recent with a password, signed in", {.tab = recent, .signedIn = true, .corePassword = true},
       {Item::connection, Item::divider, Item::rename, Item::forgetPassword, Item::favorite, Item::addToAb,
        Item::divider, Item::remove}},
      {"favourite", {.tab = fav, .corePassword = true},
       {Item::connection, Item::divider, Item::rename, Item::forgetPassword, Item::favorite, Item::divider,
        Item::remove}},
      {"discovered", {.tab = lan, .signedIn = true, .corePassword = true},  // no password entry here
       {Item::connection, Item::divider, Item::wol, Item::favorite, Item::addToAb, Item::divider, Item::remove}},
      {"personal book, hash, tags",
       {.tab = ab, .signedIn = true, .writable = true, .personal = true, .peerHash = true, .bookTags = true},
       {Item::connection, Item::divider, Item::rename, Item::forgetPassword, Item::editTag, Item::editNote,
        Item::existIn, Item::divider, Item::remove}},
      {"personal book without hash or tags", {.tab = ab, .signedIn = true, .writable = true, .personal = true},
       {Item::connection, Item::divider, Item::rename, Item::editNote, Item::existIn, Item::divider, Item::remove}},
      {"shared writable book, another writable book",
       {.tab = ab, .signedIn = true, .writable = true, .peerHash = true, .otherWritableBook = true},
       {Item::connection, Item::divider, Item::rename, Item::sharedPassword, Item::editNote, Item::addToAb,
        Item::existIn, Item::divider, Item::remove}},
      {"read-only shared book", {.tab = ab, .signedIn = true, .otherWritableBook = true},
       {Item::connection, Item::divider, Item::addToAb, Item::existIn}},
      {"group, signed in", {.tab = group, .signedIn = true}, {Item::connection, Item::divider, Item::addToAb}},
      {"group, signed out", {.tab = group}, {Item::connection}},
      {"no such tab", {.tab = 7}, {}},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's name
  // says which one failed.
  for (const auto& c : cases) EXPECT_EQ(peerCardMenuItems(c.facts), c.items) << c.name;
}

// Checks two helpers without a window: which ways of connecting a platform is offered, and how the
// delete question names a peer with and without an alias.
TEST(CardMenuTable, ConnectKindsFollowThePlatformAndTheDeleteTitleNamesThePeer) {
  const auto labels = [](const QString& platform) {
    std::vector<std::string> out;
    for (const auto& k : cardConnectKinds(platform)) out.push_back(k.label);
    return out;
  };
  // These four are common to all the platforms tried here, and the order counts. The labels are
  // the bare ones: the "(beta)" seen in the menu tests is not part of them.
  const std::vector<std::string> base = {"Connect", "Transfer file", "View camera", "Terminal"};
  auto windows = base;
  windows.push_back("Terminal (Run as administrator)");
  windows.push_back("TCP tunneling");
  auto other = base;
  other.push_back("TCP tunneling");
  // Windows alone gets the administrator terminal, placed before the tunnel. Android gets neither,
  // and an unknown (empty) platform is treated like Mac OS: a tunnel but no administrator
  // terminal.
  EXPECT_EQ(labels("Windows"), windows);
  EXPECT_EQ(labels("Android"), base);
  EXPECT_EQ(labels(""), other);
  EXPECT_EQ(labels("Mac OS"), other);

  Peer p;
  p.id = "123456789";
  // Returns the key itself, so the expected titles can be written as the English keys with the
  // peer's name filled in.
  const common::CoreTranslate tr = [](const QString& k) { return k; };
  // Without an alias the ID is shown in groups of three digits, 123456789 becoming 123 456 789;
  // once an alias is set it takes the ID's place.
  EXPECT_EQ(deletePeerTitle(tr, p), "Delete \"123 456 789\"?");
  p.alias = "Desk";
  EXPECT_EQ(deletePeerTitle(tr, p), "Delete \"Desk\"?");
}

// Works on pixels instead of stored pictures: each logo and icon must leave enough ink, and no two
// may be equal. A changed drawing passes as long as both still hold.
TEST(CardLook, PlatformLogosAndTabIconsAreDrawnAndTellApart) {
  // Draws a logo on a fully transparent 40 by 40 image, so a pixel's alpha tells whether the logo
  // touched it. The optional pointer receives the painter function's own answer whether it drew
  // anything.
  const auto logo = [](const QString& platform, bool* drew = nullptr) {
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    const bool any = paintPlatformLogo(p, QRectF(0, 0, 40, 40), platform, Qt::white);
    if (drew) *drew = any;
    return image;
  };
  // Counts the pixels that are more than about half opaque; faint edge pixels from smoothing are
  // left out. Each comparison adds 0 or 1.
  const auto inked = [](const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 128;
    return n;
  };
  // Windows: four white panes split by a transparent cross.
  const QImage windows = logo("Windows");
  // (10, 10) lies in the upper left pane and (30, 30) in the lower right one. (20, 20) is the
  // middle of the cross and (20, 8) its upright arm, which must stay unpainted.
  EXPECT_EQ(windows.pixelColor(10, 10), QColor(Qt::white));
  EXPECT_EQ(windows.pixelColor(30, 30), QColor(Qt::white));
  EXPECT_EQ(qAlpha(windows.pixel(20, 20)), 0);
  EXPECT_EQ(qAlpha(windows.pixel(20, 8)), 0);
  std::vector<QImage> drawn;
  for (const char* platform : {"Windows", "Mac OS", "Linux", "Android", "FreeBSD"}) {
    bool any = false;
    drawn.push_back(logo(platform, &any));
    EXPECT_TRUE(any) << platform;
    // At least 41 of the image's 1600 pixels must be inked, a low bar that only rules out an empty
    // or nearly empty logo.
    EXPECT_GT(inked(drawn.back()), 40) << platform;
  }
  // Starting j at i + 1 compares each pair once and never an image with itself.
  for (size_t i = 0; i < drawn.size(); ++i)
    for (size_t j = i + 1; j < drawn.size(); ++j) EXPECT_NE(drawn[i], drawn[j]) << i << " " << j;
  // Starts as true so that the false expected below can only come from the call: an empty platform
  // draws nothing and says so.
  bool any = true;
  EXPECT_EQ(inked(logo("", &any)), 0);
  EXPECT_FALSE(any);

  std::vector<QImage> icons;
  // Runs to the model's own tab count, so a tab added there is tested without a change here, and
  // it fails if its icon is blank or equal to another's.
  for (int tab = 0; tab < PeerTabModel::kTabCount; ++tab) {
    icons.push_back(peerTabIcon(tab, Qt::black).toImage());
    EXPECT_GT(inked(icons.back()), 20) << tab;
  }
  for (size_t i = 0; i < icons.size(); ++i)
    for (size_t j = i + 1; j < icons.size(); ++j) EXPECT_NE(icons[i], icons[j]) << i << " " << j;
}

// ---- the menus in the main window ----

class CardMenus : public ::testing::Test {
 protected:
  // Prepares the core before any engine exists, because startMain waits for the lists set here.
  // Between them they cover a Windows peer without alias, an Android peer with one, one favourite
  // and one discovered peer without a platform.
  void SetUp() override {
    core::reset();
    core::scriptSync("main_get_displays", core::str(R"([{"x":0,"y":0,"w":1920,"h":1080}])"));
    core::setPeerList(core::PeerList::recent,
                      ordered_json::array({{{"id", "111222333"}, {"platform", "Windows"}},
                                           {{"id", "444"}, {"alias", "Desk"}, {"platform", "Android"}}}));
    core::setPeerList(core::PeerList::fav, ordered_json::array({{{"id", "777"}, {"platform", "Mac OS"}}}));
    core::setPeerList(core::PeerList::lan, ordered_json::array({{{"id", "888"}}}));
  }
  void TearDown() override {
    QTest::qWait(200);  // a connection started from a menu finishes its steps first
    // The host goes before the core is reset, so that the engines do not outlive the state they
    // were started with.
    host.reset();
    core::reset();
  }
  // Starts the main window and waits until its recent list is filled. An ASSERT in a helper like
  // this one leaves only the helper; the calling test goes on after the failure.
  void startMain() {
    host = std::make_unique<stand_in::Host>(stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine});
    host->createMain({});
    ASSERT_TRUE(bridge_test::run(host->start(0)));
    ASSERT_TRUE(waitUntil([&] { return page() != nullptr; }));
    engine().shell().window()->resize(900, 700);
    // Tab 0 is the recent list, and 2 is the number of peers SetUp put there. A test that gives
    // the recent list another size before the start would wait here in vain.
    ASSERT_TRUE(waitUntil([&] { return view(0) && view(0)->shown().size() == 2; }));
  }
  AppEngine& engine() { return *dynamic_cast<AppEngine*>(host->engine(0)); }
  // Looked up by object name at each call and null until the page is built, which is what
  // startMain waits for. The helpers below use it unchecked and so need startMain first.
  ConnectionPage* page() { return engine().shell().window()->findChild<ConnectionPage*>("connection-page"); }
  PeersView* view(int tab) { return page()->peerTabPage()->viewOf(tab); }
  PeerTabPage* tabs() { return page()->peerTabPage(); }
  common::OverlayDialogManager& dialogs() { return FFI::global(engine())->dialogManager(); }
  // Searches what the tab shows at this moment and returns null when the ID is not there, so it
  // also serves as a condition to wait on. Ask again after a list reloads instead of keeping an
  // older pointer.
  PeerPtr shownPeer(int tab, const QString& id) {
    if (view(tab) == nullptr) return nullptr;  // made when its tab is first shown
    for (const auto& p : view(tab)->shown())
      if (p->id == id) return p;
    return nullptr;
  }
  // Selects the tab and waits for at least one peer, so it suits only a tab whose list is not
  // empty. A test that needs a certain number of peers must wait for that itself.
  void showTab(int tab) {
    page()->peerTabPage()->handleTabSelection(tab);
    ASSERT_TRUE(waitUntil([&] { return view(tab) != nullptr && !view(tab)->shown().empty(); }));
  }

  // Builds a card's entries without opening the popup. The builder is a coroutine, so the helper
  // waits for its end; if that never comes, the test is marked failed and an empty menu is
  // returned.
  std::vector<MenuEntry> menu(const PeerPtr& peer, int tab) {
    std::optional<std::vector<MenuEntry>> out;
    // The lambda is kept in a variable because a coroutine lambda reaches its captures through the
    // lambda object, which must live until the coroutine has finished.
    auto body = [&]() -> QCoro::Task<> { out = co_await buildPeerCardMenu(page()->cardContext(), peer, tab); };
    auto t = body();
    EXPECT_TRUE(waitUntil([&] { return t.isReady(); }));
    return out.value_or(std::vector<MenuEntry>{});
  }
  // Turns a menu into plain strings for comparison, with "-" for a divider, so that the grouping
  // is compared along with the texts.
  static QStringList texts(const std::vector<MenuEntry>& entries) {
    QStringList out;
    for (const auto& e : entries) out << (e.kind == MenuEntry::Kind::divider ? QString("-") : e.text);
    return out;
  }
  // Finds the first entry with this text, allowing for a sign before or after it. The pointer
  // leads into the given vector, so keep that vector alive and unchanged while using it.
  static const MenuEntry* entry(const std::vector<MenuEntry>& entries, const QString& text) {
    for (const auto& e : entries)
      if (e.text == text || e.text.endsWith(" " + text) || e.text.startsWith(text + "  ")) return &e;
    return nullptr;
  }
  // Runs the entry's action directly, with no mouse or popup involved. When the entry is absent,
  // the failure message lists the whole menu.
  void click(const std::vector<MenuEntry>& entries, const QString& text) {
    const MenuEntry* e = entry(entries, text);
    ASSERT_NE(e, nullptr) << text.toStdString() << " in " << texts(entries).join("|").toStdString();
    ASSERT_TRUE(e->proc);
    e->proc();
  }
  // Gives the dialog opened last, or null when none is open. Pending events run first, so that a
  // dialog opened or closed a moment ago is counted rightly.
  QWidget* topDialog() {
    QApplication::processEvents();
    return dialogs().tags().empty() ? nullptr : dialogs().dialogWidget(dialogs().tags().back());
  }
  QPushButton* dialogButton(const QString& text) {
    QWidget* top = topDialog();
    if (top == nullptr) return nullptr;
    // Compares only the end of the text, so a button may carry a sign before its word. The result
    // is null without a match, and most callers click it unchecked once they know the dialog is
    // up.
    for (auto* b : top->findChildren<QPushButton*>())
      if (b->text().endsWith(text)) return b;
    return nullptr;
  }
  // Counts the calls of one name in the core's journal. Tests compare running totals, so an
  // earlier step's call is part of a later step's number.
  static size_t calls(const std::string& name) { return core::journalOf(name).size(); }
  // The card of a shown peer on its tab: where it is and its painted pixels.
  QRect cardRect(int tab, const QString& id) {
    // Relies on the list model holding its rows in the order of the shown peers, so the position
    // in one is the row in the other. A peer that is not shown gives an empty rectangle.
    const auto& shown = view(tab)->shown();
    for (size_t i = 0; i < shown.size(); ++i)
      if (shown[i]->id == id) return view(tab)->listView()->visualRect(view(tab)->listView()->model()->index(int(i), 0));
    return {};
  }
  // Takes the point in the viewport's own coordinates, as cardRect gives them. They are image
  // coordinates too only while the device pixel ratio is 1.
  QRgb pixel(int tab, QPoint at) { return view(tab)->listView()->viewport()->grab().toImage().pixel(at); }
  // Sends the tooltip event itself instead of hovering and waiting for the delay. It returns an
  // empty string when no tip is up, and leaves the tip open for the caller to hide.
  QString tooltipAt(int tab, QPoint at) {
    QWidget* viewport = view(tab)->listView()->viewport();
    QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  }

  // Null until startMain makes it; TearDown destroys it.
  std::unique_ptr<stand_in::Host> host;
};

TEST_F(CardMenus, TheMoreButtonOpensTheRecentCardsMenuAndAFavouriteShowsInTheNextLoad) {
  startMain();
  QListView* list = view(0)->listView();
  // The first card needs a valid place on a visible list before the button's position can be
  // worked out from it.
  ASSERT_TRUE(waitUntil([&] { return list->isVisible() && list->visualRect(list->model()->index(0, 0)).isValid(); }));
  auto* delegate = static_cast<QAbstractItemDelegate*>(list->itemDelegate());
  ASSERT_NE(delegate, nullptr);
  const QRect card = list->visualRect(list->model()->index(0, 0));
  // The more button sits at the card's lower right in the big-tile layout.
  const QPoint more(card.right() - 16, card.bottom() - 16);
  // Press and release are sent apart, not as one click, to check between them that pressing alone
  // opens nothing.
  QTest::mousePress(list->viewport(), Qt::LeftButton, {}, more);
  EXPECT_EQ(page()->cardMenu(), nullptr);  // the release opens it
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, more);
  ASSERT_TRUE(waitUntil([&] { return page()->cardMenu() != nullptr && page()->cardMenu()->isVisible(); }));
  PopupMenu* popup = page()->cardMenu();
  // Collects only the rows that have a label, so dividers are missing here, unlike in the lists
  // that texts() makes.
  QStringList rows;
  for (auto* row : popup->items())
    if (auto* label = row->findChild<QLabel*>()) rows << label->text();
  // A Windows peer without alias, signed out, not a favourite.
  EXPECT_EQ(rows, (QStringList{"Connect", "Transfer file", "View camera", "Terminal (beta)",
                               "Terminal (Run as administrator) (beta)", "TCP tunneling", "Request approval",
                               "Always connect via relay", "Rename", "\u2606 Add to Favorites", "Delete  \u2716"}));
  screenshot(engine().shell().window(), "peer-card-menu-recent");

  const int favRow = static_cast<int>(rows.indexOf("\u2606 Add to Favorites"));
  QWidget* favItem = nullptr;
  // The row is found by its text again because the index into rows does not count the popup's rows
  // without a label, and so may differ from the index into items().
  for (auto* row : popup->items())
    if (auto* label = row->findChild<QLabel*>(); label && label->text() == rows[favRow]) favItem = row;
  ASSERT_NE(favItem, nullptr);
  QTest::mouseClick(favItem, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([] { return calls("main_store_fav") == 1; }));
  // The new favourite goes to the end, after the 777 that SetUp stored, and the whole list is
  // sent, not just the added ID.
  EXPECT_EQ(core::journalOf("main_store_fav")[0].args["favs"], ordered_json::array({"777", "111222333"}));
  EXPECT_TRUE(waitUntil([&] { return page()->cardMenu() == nullptr; }));

  // The favourites tab's next load holds it, with what the recent list knew of it.
  showTab(1);
  // showTab is content with one peer, and 777 alone would satisfy it, so the second has to be
  // waited for separately.
  ASSERT_TRUE(waitUntil([&] { return view(1)->shown().size() == 2; }));
  EXPECT_EQ(shownPeer(1, "111222333")->platform, "Windows");
  // Now a favourite: the recent card offers to remove it, which stores the
  // shorter list and reloads no list itself.
  const size_t favLoads = calls("main_load_fav_peers");
  // The menu is built anew because its entries are settled when it is made; the one opened earlier
  // still offered to add the peer.
  const auto entries = menu(shownPeer(0, "111222333"), 0);
  ASSERT_NE(entry(entries, "Remove from Favorites"), nullptr);
  EXPECT_EQ(entry(entries, "Add to Favorites"), nullptr);
  click(entries, "Remove from Favorites");
  ASSERT_TRUE(waitUntil([] { return calls("main_store_fav") == 2; }));
  EXPECT_EQ(core::journalOf("main_store_fav")[1].args["favs"], ordered_json::array({"777"}));
  // Nothing should happen now, so there is no event to wait for: a short pause gives an unwanted
  // reload time to reach the journal before the count is compared.
  QTest::qWait(50);
  EXPECT_EQ(calls("main_load_fav_peers"), favLoads);
}

// Follows three sessions in a row: a file transfer by request approval, a plain terminal and an
// administrator terminal. The journal's counts and indexes below depend on this order.
TEST_F(CardMenus, ConnectEntriesStartTheirKindAndNameTheIdWhenThePeerHasAnAlias) {
  startMain();
  const auto aliased = menu(shownPeer(0, "444"), 0);
  // The card's name is the alias "Desk", so the first entry adds the ID to show which machine is
  // meant.
  EXPECT_EQ(aliased.front().text, "Connect 444");
  // An Android peer: no administrator terminal and no tunnel, here or in "Request approval".
  EXPECT_EQ(entry(aliased, "TCP tunneling"), nullptr);
  const MenuEntry* approval = entry(aliased, "Request approval");
  ASSERT_NE(approval, nullptr);
  EXPECT_EQ(texts(approval->entries), (QStringList{"Connect", "Transfer file", "View camera", "Terminal (beta)"}));

  // A request-approval session carries its login method, and the ID lands in the field.
  page()->idField()->clear();
  // Index 1 is "Transfer file", as the comparison just above has fixed.
  approval->entries[1].proc();
  ASSERT_TRUE(waitUntil([] { return calls("session_add_sync") == 1; }));
  const auto add = core::journalOf("session_add_sync")[0].args;
  EXPECT_EQ(add["id"], "444");
  EXPECT_EQ(add["isFileTransfer"], true);
  EXPECT_EQ(add["loginMethod"], "request-approval");
  // Three digits make a single group, so no space appears; the nine-digit ID further down is shown
  // as 111 222 333.
  EXPECT_EQ(page()->idField()->text(), "444");

  // The administrator terminal tells the core before the session starts; the plain one does not.
  const auto windows = menu(shownPeer(0, "111222333"), 0);
  click(windows, "Terminal (beta)");
  ASSERT_TRUE(waitUntil([] { return calls("session_add_sync") == 2; }));
  EXPECT_EQ(calls("main_set_env"), 0u);
  // Another terminal entry only brings a window whose tab shows the peer to
  // the front: the administrator one is asked for once that window is closed.
  const int64_t terminalWindow = host->subWindowIds().back();
  // True once the window's engine has started and its session window holds at least one peer. Each
  // step may still be missing while a window starts, or after it is gone, so each is checked
  // before the next is used.
  auto tabShown = [&](int64_t window) {
    auto* e = dynamic_cast<AppEngine*>(host->engine(window));
    return e && e->started() && e->shell().sessionWindow() && !e->shell().sessionWindow()->peerIds().isEmpty();
  };
  ASSERT_TRUE(waitUntil([&] { return tabShown(terminalWindow); }));
  dynamic_cast<AppEngine*>(host->engine(terminalWindow))->shell().window()->close();
  // Closing does not take effect at once. The window must be listed as inactive first, or the next
  // terminal entry would just bring it to the front and start no session.
  ASSERT_TRUE(waitUntil([&] { return engine().shell().manager().inactiveWindows().contains(terminalWindow); }));
  click(windows, "Terminal (Run as administrator) (beta)");
  ASSERT_TRUE(waitUntil([] { return calls("session_add_sync") == 3; }));
  // The new window is let start whole before the test ends.
  ASSERT_TRUE(waitUntil([&] { return host->subWindowIds().back() != terminalWindow && tabShown(host->subWindowIds().back()); }));
  ASSERT_EQ(calls("main_set_env"), 1u);
  EXPECT_EQ(core::journalOf("main_set_env")[0].args["key"], "IS_TERMINAL_ADMIN");
  EXPECT_EQ(core::journalOf("main_set_env")[0].args["value"], "Y");
  // Index 2 is the third session: 0 was the file transfer and 1 the plain terminal.
  EXPECT_EQ(core::journalOf("session_add_sync")[2].args["isTerminal"], true);
  EXPECT_EQ(page()->idField()->text(), "111 222 333");
  bool envFirst = false;
  for (const auto& j : core::journal()) {
    if (j.call == "main_set_env") envFirst = true;
    if (j.call == "session_add_sync" && j.args["isTerminal"] == true && envFirst) break;
  }
  EXPECT_TRUE(envFirst);
}

// Takes the entries that change something one after another in a single run, so later steps build
// on earlier ones: the lists shrink and the journal's totals carry over.
TEST_F(CardMenus, RenameForgetRelayWolAndDeleteCallTheCoreAndTheListsFollow) {
  // A remembered password in the core's record is what makes "Forget Password" appear, so it must
  // be there before the menu is built.
  core::setPeerRecord("111222333", ordered_json{{"password", "remembered"}});
  startMain();
  PeerPtr peer = shownPeer(0, "111222333");

  // Rename: the same text makes no call; a new one is stored and the recent list reloads with it.
  auto entries = menu(peer, 0);
  click(entries, "Rename");
  ASSERT_TRUE(waitUntil([&] { return topDialog() && topDialog()->findChild<QLineEdit*>("renameField"); }));
  auto* field = topDialog()->findChild<QLineEdit*>("renameField");
  // The field starts with the current alias, and this peer has none.
  EXPECT_EQ(field->text(), "");
  // Blanks are trimmed away, which leaves the empty alias the peer already has; that counts as no
  // change, so OK closes the dialog without a call.
  field->setText("   ");
  dialogButton("OK")->click();
  QTest::qWait(50);
  EXPECT_EQ(calls("main_set_peer_alias"), 0u);
  click(entries, "Rename");
  ASSERT_TRUE(waitUntil([&] { return topDialog() && topDialog()->findChild<QLineEdit*>("renameField"); }));
  // The blanks around the name check the trimming: the core must receive "Studio".
  topDialog()->findChild<QLineEdit*>("renameField")->setText(" Studio ");
  dialogButton("OK")->click();
  ASSERT_TRUE(waitUntil([] { return calls("main_set_peer_alias") == 1; }));
  EXPECT_EQ(core::journalOf("main_set_peer_alias")[0].args["alias"], "Studio");
  // The pointer is tested on its own as well, because the peer may be missing from the list for a
  // moment while it reloads.
  ASSERT_TRUE(waitUntil([&] { return shownPeer(0, "111222333") && shownPeer(0, "111222333")->alias == "Studio"; }));

  // Forget Password shows while the core remembers one, and forgets it.
  peer = shownPeer(0, "111222333");
  // Made from the reloaded peer. This vector must stay as it is from here on, since the relay
  // entry below points into it.
  entries = menu(peer, 0);
  click(entries, "Forget Password");
  ASSERT_TRUE(waitUntil([] { return calls("main_forget_password") == 1; }));
  EXPECT_EQ(core::journalOf("main_forget_password")[0].args["id"], "111222333");
  // A menu built after the call no longer has the entry, so the builder asks for the core's
  // present state each time.
  EXPECT_EQ(entry(menu(peer, 0), "Forget Password"), nullptr);

  // The relay switch stores "Y" and reads it back.
  const MenuEntry* relay = entry(entries, "Always connect via relay");
  ASSERT_NE(relay, nullptr);
  EXPECT_TRUE(relay->dismissOnClicked);
  // Starts as true so that the false expected below shows that the getter really answered.
  bool on = true;
  auto read = [&]() -> QCoro::Task<> { on = co_await relay->getter(); };
  auto r1 = read();
  ASSERT_TRUE(waitUntil([&] { return r1.isReady(); }));
  EXPECT_FALSE(on);
  // The setter is a coroutine too. Its end is awaited before the journal is read, or the stored
  // option might not be there yet.
  auto set = relay->asyncSetter(true);
  ASSERT_TRUE(waitUntil([&] { return set.isReady(); }));
  const auto stored = core::journalOf("main_set_peer_option").at(0).args;
  EXPECT_EQ(stored["id"], "111222333");
  EXPECT_EQ(stored["key"], "force-always-relay");
  EXPECT_EQ(stored["value"], "Y");
  auto r2 = read();
  ASSERT_TRUE(waitUntil([&] { return r2.isReady(); }));
  EXPECT_TRUE(on);

  // Delete: the confirmation names the peer; OK removes it and the recent list reloads without it.
  click(menu(shownPeer(0, "444"), 0), "Delete");
  ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
  auto* title = topDialog()->findChild<QWidget*>("delete-confirm-title");
  ASSERT_NE(title, nullptr);
  QStringList titleTexts;
  for (auto* l : title->findChildren<QLabel*>()) titleTexts << l->text();
  EXPECT_TRUE(titleTexts.contains("Delete \"Desk\"?")) << titleTexts.join("|").toStdString();
  dialogButton("OK")->click();
  ASSERT_TRUE(waitUntil([] { return calls("main_remove_peer") == 1; }));
  EXPECT_EQ(core::journalOf("main_remove_peer")[0].args["id"], "444");
  // Two recent peers less the deleted one. The wait is for the reload, which follows the call to
  // the core.
  ASSERT_TRUE(waitUntil([&] { return view(0)->shown().size() == 1; }));
  EXPECT_TRUE(dialogs().tags().empty());

  // Discovered: WOL asks the core, Delete forgets the discovery.
  showTab(2);
  // 888 has no platform and was only discovered, so its card offers WOL where the others offer
  // Rename.
  const auto lan = menu(shownPeer(2, "888"), 2);
  EXPECT_EQ(entry(lan, "Rename"), nullptr);
  click(lan, "WOL");
  ASSERT_TRUE(waitUntil([] { return calls("main_wol") == 1; }));
  EXPECT_EQ(core::journalOf("main_wol")[0].args["id"], "888");
  click(lan, "Delete");
  // The previous dialog is gone by now, so an OK button can only belong to the confirmation just
  // opened.
  ASSERT_TRUE(waitUntil([&] { return dialogButton("OK") != nullptr; }));
  dialogButton("OK")->click();
  ASSERT_TRUE(waitUntil([] { return calls("main_remove_discovered") == 1; }));
  ASSERT_TRUE(waitUntil([&] { return view(2)->shown().empty(); }));

  // Favourites: the card removes and reloads its own list; Delete also shortens it.
  showTab(1);
  const auto favs = menu(shownPeer(1, "777"), 1);
  EXPECT_EQ(entry(favs, "Add to Favorites"), nullptr);
  click(favs, "Remove from Favorites");
  ASSERT_TRUE(waitUntil([] { return calls("main_store_fav") == 1; }));
  EXPECT_EQ(core::journalOf("main_store_fav")[0].args["favs"], ordered_json::array());
  // Nothing else in this test reloads the favourites, so an empty list here shows that the card
  // did it after storing the shorter list.
  ASSERT_TRUE(waitUntil([&] { return view(1)->shown().empty(); }));
}

// ---- signed in: the address-book and group cards ----

// ---- a peer's card once its session ends ----

// A peer the user connects to from the ID field is listed under "Recent
// sessions"; after Disconnect, or Cancel while the session connects, its
// card is drawn with what the core answers of the peer: offline here, while
// a peer the core reports online is drawn green beside it.
class CardAfterSession : public CardMenus, public ::testing::WithParamInterface<bool> {};

// Runs twice, with the two ways to end a session, and then makes the same checks on the recent
// card. Only the script of the remote peer and the button pressed differ.
TEST_P(CardAfterSession, ShowsWhatTheCoreAnswersOfThePeer) {
  const bool cancel = GetParam();
  // Cancelled: the peer never answers, the session stays at "Connecting...".
  if (cancel) core::scriptPeer([](const std::string&, const std::vector<int32_t>&) { return std::vector<core::Msg>{}; });
  // Only this peer is reported online, so the dot of 555666777 has to turn out different from the
  // dot beside it.
  core::setOnlinePeers({"111222333"});
  // The core keeps the recent list in its peers' files: the two listed peers, older sessions.
  QTemporaryDir memory;
  ASSERT_TRUE(memory.isValid());
  // Writes one file per peer, named by its ID ("444.json"), with the peer and the time of its
  // session. The small time 1 lets the session made later in the test count as newer.
  for (const auto& peer : core::peerList(core::PeerList::recent)) {
    QFile file(memory.filePath(QString::fromStdString(peer["id"].get<std::string>()) + ".json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(ordered_json{{"recent", {{"peer", peer}, {"at", 1}}}}.dump().c_str());
  }
  // Switched on before the start, with the same two peers in the files, so startMain still finds
  // the two cards it waits for.
  core::enablePeerMemory(memory.path().toStdString());
  startMain();
  QWidget* main = engine().shell().window();
  main->show();
  // The test clicks real buttons and reads painted pixels, so the window must be on screen before
  // it goes on.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
  QLineEdit* field = page()->idField();
  field->clear();
  // Typed key by key, as a user would, so the field's own handling of input takes part.
  QTest::keyClicks(field, "555666777");
  auto* connect = page()->findChild<QAbstractButton*>("connect-button");
  ASSERT_NE(connect, nullptr);
  QTest::mouseClick(connect, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([] { return core::sessionsOf("555666777", 0) == 1; }));
  const int64_t window = host->subWindowIds().back();
  // The session window once its engine has started, else null. It is looked up anew at each call
  // because the window is still being made while the test waits, and goes away afterwards.
  auto session = [&]() -> QWidget* {
    auto* e = dynamic_cast<AppEngine*>(host->engine(window));
    return e && e->started() && e->shell().sessionWindow() ? e->shell().window() : nullptr;
  };
  // The first visible button that fits the given test. Hidden ones are passed over, since a button
  // may exist before, or without, being offered to the user.
  auto shownButton = [&](auto match) -> QAbstractButton* {
    QWidget* w = session();
    if (w == nullptr) return nullptr;
    for (auto* b : w->findChildren<QAbstractButton*>())
      if (b->isVisible() && match(b)) return b;
    return nullptr;
  };
  QAbstractButton* end = nullptr;
  if (cancel) {
    // The condition stores the button as it looks for it, so when the wait ends, end holds the
    // very button that was found.
    ASSERT_TRUE(waitUntil([&] { return (end = shownButton([](QAbstractButton* b) { return b->text() == "Cancel"; })); }));
  } else {
    // The toolbar's close button appears only after the session window, its page and the toolbar
    // are there. Each step gives null until then, and a close button that is still hidden counts
    // as not found.
    ASSERT_TRUE(waitUntil([&] {
      auto* tabs = session() ? dynamic_cast<AppEngine*>(host->engine(window))->shell().sessionWindow() : nullptr;
      auto* remote = tabs ? qobject_cast<RemotePage*>(tabs->pageAt(0)) : nullptr;
      auto* bar = remote ? dynamic_cast<RemoteToolbar*>(remote->toolbar()) : nullptr;
      QWidget* close = bar ? bar->buttonWidget(ToolbarButton::close) : nullptr;
      end = close && close->isVisible() ? qobject_cast<QAbstractButton*>(close) : nullptr;
      return end != nullptr;
    }));
  }
  QTest::mouseClick(end, Qt::LeftButton);
  // The core must have dropped the session before the card is looked at, or the card might still
  // be drawn from the time of the connection.
  ASSERT_TRUE(waitUntil([] { return core::sessionsOf("555666777", 0) == 0; }));
  // Back in the main window, the recent tab lists the peer.
  page()->peerTabPage()->handleTabSelection(0);
  ASSERT_TRUE(waitUntil([&] { return shownPeer(0, "555666777") != nullptr && view(0)->listView()->isVisible(); }));
  auto* delegate = static_cast<PeerCardDelegate*>(view(0)->listView()->itemDelegate());
  // Works out the dot's place from the delegate's own layout at each call, because a reload or a
  // new card can move the others. A peer that is not shown gives the point (0, 0).
  auto dotAt = [&](const QString& id) {
    const PeerPtr peer = shownPeer(0, id);
    return peer ? delegate->parts(cardRect(0, id), *peer, view(0)->listView()->font()).dot.center() : QPoint();
  };
  // The core's online answer is drawn: green for the online peer.
  ASSERT_TRUE(waitUntil([&] { return pixel(0, dotAt("111222333")) == onlineDotColor(true).rgba(); }));
  // Checked after the other dot has turned green: by then the core's answer has been drawn, so
  // this colour is more than the state before any answer.
  EXPECT_EQ(pixel(0, dotAt("555666777")), onlineDotColor(false).rgba());
  EXPECT_EQ(tooltipAt(0, dotAt("555666777")), common::plainToolTip("Offline"));
  QToolTip::hideText();
}

// The parameter is true for cancelling; the names replace the plain 0 and 1 in the test's output.
INSTANTIATE_TEST_SUITE_P(DisconnectOrCancel, CardAfterSession, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Cancel" : "Disconnect"; });

// Adds a signed-in user and an API server to the main window, with three books: a personal one,
// "Team", where cards offer changes, and "Lookers", where they do not. Tests act through the cards
// and then compare the server's own records.
class SignedInCards : public CardMenus {
 protected:
  // The base comes first because it resets the core, in which the server's address and the token
  // are stored below.
  void SetUp() override {
    CardMenus::SetUp();
    api.addUser({.name = "alice", .password = "pw", .displayName = "Alice"});
    api.withState([](ApiServer::State& s) {
      // The personal book's only peer has all that its card can show or edit: a hash, an alias, a
      // tag, a note, and the user and host names that make the subtitle.
      auto& mine = s.ab.personal("alice");
      mine.peers = {ordered_json{{"id", "501"}, {"hash", "h501"}, {"alias", "Office"}, {"tags", {"work"}},
                                 {"note", "old note"}, {"username", "alice"}, {"hostname", "studio"}}};
      mine.tags = {{"work", 0xFF336699u}};
      // alice is given 2 here and 1 in "Lookers". The tests below find Rename, notes and the
      // shared password in the first, and only the adding and "Exist in" entries in the second.
      auto& team = s.ab.share("team-guid", "Team", "bob", {{"alice", 2}});
      // The book's default password stands in for peers without one of their own: 501 connects
      // with "book-default", 502 with its own "stored".
      team.info = ordered_json{{"password", "book-default"}};
      team.peers = {ordered_json{{"id", "501"}, {"alias", "Office"}}, ordered_json{{"id", "502"}, {"password", "stored"}}};
      auto& ro = s.ab.share("ro-guid", "Lookers", "bob", {{"alice", 1}});
      ro.peers = {ordered_json{{"id", "503"}}};
      // One user with one device is enough for the group tab. The tests wait for exactly one group
      // peer, so adding a device here changes those waits.
      s.groups.users.items = {ordered_json{{"name", "alice"}, {"status", 1}}};
      s.groups.devices.items = {ordered_json{{"id", "601"}, {"user_name", "alice"}, {"status", 1}}};
    });
    // The server starts after its data is in place and before its address is asked for.
    api.start();
    core::setStoredOption(core::Store::Global, "api-server", api.url());
    core::setStoredOption(core::Store::Local, "enable-ui-http-on-core", "N");
    core::setStoredOption(core::Store::Local, "access_token", api.issueToken("alice"));
  }
  // The server stops first; the base then closes the windows and resets the core.
  void TearDown() override {
    api.stop();
    CardMenus::TearDown();
  }
  // Starts the main window as alice and loads the list of books and the current one. The other
  // books' peers are not loaded yet: a test that needs them calls useBook.
  void startSignedIn() {
    startMain();
    AbModel& ab = common::windowAbModel(engine());
    // Set by hand, in place of a sign-in dialog. A later test empties this name again to see the
    // cards of a signed-out user.
    FFI::global(engine())->userModel->userName.set("alice");
    auto pull = ab.pullAb(ForcePullAb::listAndCurrent);
    // Three books: the personal one, "Team" and "Lookers". The current book may still be fetching
    // its peers when the pull itself is done, so that is waited for as well.
    ASSERT_TRUE(waitUntil([&] { return pull.isReady() && ab.addressbooks.size() == 3 && !ab.current()->pulling(); }));
  }
  AbModel& ab() { return common::windowAbModel(engine()); }
  // Takes the peer from the loaded book, not from the list on screen, so it works whichever tab is
  // shown. It is null when the book is unknown or does not hold the ID.
  PeerPtr bookPeer(const QString& book, const QString& id) {
    auto b = ab().book(book);
    return b ? b->find(id) : nullptr;
  }
  // Makes a book current, waits for its peers and shows the address-book tab. A test can also use
  // it just to get a book loaded.
  void useBook(const QString& name) {
    auto t = ab().setCurrentName(name);
    // The name changes before the peers have arrived, so the name alone is not enough: the book
    // must also have finished pulling and be marked as initialized.
    ASSERT_TRUE(waitUntil([&] { return t.isReady() && ab().currentName == name && !ab().current()->pulling() && ab().current()->initialized; }));
    page()->peerTabPage()->handleTabSelection(static_cast<int>(PeerTabIndex::ab));
  }
  // Reads what the server holds, so a test sees whether an edit really arrived and not just
  // whether the window shows it. An unknown ID gives a null value, on which value() throws; check
  // is_null() where the peer may be missing.
  ordered_json serverPeer(const std::string& guid, const std::string& id) {
    return api.withState([&](ApiServer::State& s) {
      for (const auto& p : s.ab.book(guid)->peers)
        if (p.value("id", "") == id) return p;
      return ordered_json();
    });
  }
  // Looks for the text among all labels named "toast", since more than one may be up. Toasts come
  // and go, so callers wait on this instead of asking once.
  bool toastShows(const QString& text) {
    for (auto* l : engine().shell().window()->findChildren<QLabel*>("toast"))
      if (l->text() == text) return true;
    return false;
  }

  // The tag dot of a card with one tag, at its top right (big tiles).
  QRgb tagDot(const QString& id) {
    // 3 is the address-book tab. The card must already be shown: for a missing one the empty
    // rectangle leads to a point outside the image.
    const QRect r = cardRect(3, id);
    return pixel(3, {r.right() - 11, r.top() + 9});
  }

  ApiServer api;
};

TEST_F(SignedInCards, PersonalBookCardEditsTheNoteAndNamesTheBooksHoldingThePeer) {
  startSignedIn();
  useBook("Team");  // loaded too: "Exist in" names loaded books
  useBook(kPersonalAbName);
  const auto entries = menu(bookPeer(kPersonalAbName, "501"), 3);
  // The connect entries come first and end with the relay switch. Cutting after it leaves the part
  // that depends on the book.
  QStringList afterConnect = texts(entries).mid(texts(entries).indexOf("Always connect via relay") + 1);
  EXPECT_EQ(afterConnect, (QStringList{"-", "Rename", "Forget Password", "Edit Tag", "Edit note",
                                       "Add to address book", "Exist in", "-", "Delete  \u2716"}));
  // 501 has the alias "Office", so its connect entry carries the ID.
  EXPECT_EQ(entries.front().text, "Connect 501");

  // "Exist in": the books holding the ID, in load order.
  click(entries, "Exist in");
  ASSERT_TRUE(waitUntil([&] { return topDialog() && topDialog()->findChild<QLabel*>("exist-in-books"); }));
  // "Lookers" is not named, as it holds only 503.
  EXPECT_EQ(topDialog()->findChild<QLabel*>("exist-in-books")->text(), "My address book, Team");
  dialogButton("OK")->click();
  ASSERT_TRUE(waitUntil([&] { return dialogs().tags().empty(); }));

  // The note starts as stored and is sent as typed; the dialog closes after the edit.
  click(entries, "Edit note");
  ASSERT_TRUE(waitUntil([&] { return topDialog() && topDialog()->findChild<QPlainTextEdit*>("edit-note-field"); }));
  auto* note = topDialog()->findChild<QPlainTextEdit*>("edit-note-field");
  EXPECT_EQ(note->toPlainText(), "old note");
  note->setPlainText(QString(" new note ") + QString(400, 'x'));
  // The text set has 410 characters, 10 of the note and 400 of filling, and the field cuts it to
  // 300.
  EXPECT_EQ(note->toPlainText().size(), 300);
  note->setPlainText(" new note ");
  screenshot(engine().shell().window(), "peer-card-edit-note");
  QTest::keyClick(note, Qt::Key_Return);  // Enter submits, as OK does
  ASSERT_TRUE(waitUntil([&] { return dialogs().tags().empty(); }));
  // The blanks at both ends survive: a note is stored as typed, whereas Rename trims.
  EXPECT_EQ(serverPeer("ab-alice", "501").value("note", ""), " new note ");

  // Forget Password: the personal book's hash is cleared and the core forgets its own.
  click(menu(bookPeer(kPersonalAbName, "501"), 3), "Forget Password");
  ASSERT_TRUE(waitUntil([] { return calls("main_forget_password") == 1; }));
  // The fallback "x" is there so that a record without the field does not pass for one with an
  // empty hash.
  EXPECT_TRUE(waitUntil([&] { return serverPeer("ab-alice", "501").value("hash", "x").empty(); }));
  EXPECT_TRUE(waitUntil([&] { return toastShows("Successful"); }));
}

// Walks through the shared password on two peers: 501 has none and gets one, 502 has one and loses
// it. At the end the core's journal is searched for the typed text.
TEST_F(SignedInCards, SharedBookCardSetsChangesAndRemovesTheSharedPasswordWithoutLoggingIt) {
  std::vector<std::string> logs;
  startSignedIn();
  useBook("Team");
  // Without a stored password: "Set shared password", no "Remove".
  const auto plain = menu(bookPeer("Team", "501"), 3);
  EXPECT_EQ(entry(plain, "Forget Password"), nullptr);
  EXPECT_EQ(entry(plain, "Edit Tag"), nullptr);  // the book has no tags
  ASSERT_NE(entry(plain, "Set shared password"), nullptr);
  EXPECT_EQ(entry(plain, "Change Password"), nullptr);
  click(plain, "Set shared password");
  ASSERT_TRUE(waitUntil([&] { return topDialog() && topDialog()->findChild<QLineEdit*>("shared-password-field"); }));
  QWidget* dialog = topDialog();
  // There is nothing to remove yet, so the button is not just disabled but not made at all. The
  // warning is there either way a password is to be shared.
  EXPECT_EQ(dialog->findChild<QPushButton*>("shared-password-remove"), nullptr);
  EXPECT_NE(dialog->findChild<QWidget*>("shared-password-warning"), nullptr);
  auto* field = dialog->findChild<QLineEdit*>("shared-password-field");
  auto* ok = dialog->findChild<QPushButton*>("shared-password-ok");
  // The typed text is hidden at first and shows only after the eye button is pressed.
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  dialog->findChild<QToolButton*>("shared-password-eye")->click();
  EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
  // Empty: OK is off and Enter does nothing.
  EXPECT_FALSE(ok->isEnabled());
  QTest::keyClick(field, Qt::Key_Return);
  QTest::qWait(50);
  // The dialog is still open after the pause, so Enter obeys the same rule as the disabled OK.
  EXPECT_FALSE(dialogs().tags().empty());
  QTest::keyClicks(field, "s3cret-pw");
  EXPECT_TRUE(ok->isEnabled());
  screenshot(engine().shell().window(), "peer-card-shared-password");
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return dialogs().tags().empty(); }));
  EXPECT_EQ(serverPeer("team-guid", "501").value("password", ""), "s3cret-pw");
  EXPECT_TRUE(waitUntil([&] { return toastShows("Successful"); }));

  // With one: "Change Password" and "Remove", which clears it.
  ASSERT_TRUE(waitUntil([&] { return bookPeer("Team", "502") != nullptr; }));
  // 502 came with the password "stored", so its entry reads "Change Password" instead of "Set
  // shared password".
  const auto stored = menu(bookPeer("Team", "502"), 3);
  click(stored, "Change Password");
  ASSERT_TRUE(waitUntil([&] { return topDialog() && topDialog()->findChild<QPushButton*>("shared-password-remove"); }));
  topDialog()->findChild<QPushButton*>("shared-password-remove")->click();
  ASSERT_TRUE(waitUntil([&] { return dialogs().tags().empty(); }));
  // As with the hash, the fallback "x" tells a cleared password from a missing field.
  EXPECT_TRUE(waitUntil([&] { return serverPeer("team-guid", "502").value("password", "x").empty(); }));

  // The typed password went to the API server only, never through the core.
  for (const auto& j : core::journal()) EXPECT_EQ(j.args.dump().find("s3cret-pw"), std::string::npos) << j.call;
}

// Makes three connections from one book to follow which password goes along and when the book's
// alias is passed to the core.
TEST_F(SignedInCards, ConnectingFromASharedBookUsesItsPasswordsAndHandsOverTheAliasOnce) {
  startSignedIn();
  useBook("Team");
  const auto entries = menu(bookPeer("Team", "501"), 3);
  click(entries, "Connect 501");
  ASSERT_TRUE(waitUntil([] { return calls("session_add_sync") == 1; }));
  auto add = core::journalOf("session_add_sync")[0].args;
  EXPECT_EQ(add["password"], "book-default");  // the book's default: the peer has none
  // Marks the password as the book's, so the session can treat it apart from one the user typed.
  EXPECT_EQ(add["isSharedPassword"], true);
  ASSERT_EQ(calls("main_set_peer_alias"), 1u);
  EXPECT_EQ(core::journalOf("main_set_peer_alias")[0].args["alias"], "Office");

  click(menu(bookPeer("Team", "502"), 3), "Connect");
  ASSERT_TRUE(waitUntil([] { return calls("session_add_sync") == 2; }));
  // A password stored with the peer goes before the book's default. 502 has no alias, so nothing
  // is handed over for it and the count below stays at 1.
  EXPECT_EQ(core::journalOf("session_add_sync")[1].args["password"], "stored");
  // An alias the core already holds stays.
  click(entries, "Transfer file");
  ASSERT_TRUE(waitUntil([] { return calls("session_add_sync") == 3; }));
  EXPECT_EQ(calls("main_set_peer_alias"), 1u);
}

TEST_F(SignedInCards, ReadOnlyBookAndGroupCardsOfferOnlyWhatTheyMay) {
  startSignedIn();
  useBook("Lookers");
  const auto ro = texts(menu(bookPeer("Lookers", "503"), 3));
  // Nothing that changes the book is offered, and no closing divider is left behind. "Add to
  // address book" remains because alice can write to other books.
  EXPECT_EQ(ro.mid(ro.indexOf("Always connect via relay") + 1), (QStringList{"-", "Add to address book", "Exist in"}));

  GroupModel& groups = common::windowGroupModel(engine());
  auto pull = groups.pull(true);
  // The one device of the group, 601. The list must be filled before its first peer is taken.
  ASSERT_TRUE(waitUntil([&] { return pull.isReady() && groups.peers->size() == 1; }));
  const PeerPtr device = groups.peers->front();
  auto in = texts(menu(device, 4));
  EXPECT_EQ(in.mid(in.indexOf("Always connect via relay") + 1), (QStringList{"-", "Add to address book"}));
  // Signs out by emptying the name, with the device itself unchanged, so the difference between
  // the two menus comes from the sign-in alone.
  FFI::global(engine())->userModel->userName.set("");
  auto out = texts(menu(device, 4));
  // The relay switch comes last, so neither an entry nor a stray divider follows the connect
  // entries.
  EXPECT_EQ(out.last(), "Always connect via relay");
}

TEST_F(SignedInCards, AddToAddressBookAndEditTagReachTheBooks) {
  startSignedIn();
  useBook(kPersonalAbName);
  // A group device goes to the chosen book, as a copy of the card's peer.
  GroupModel& groups = common::windowGroupModel(engine());
  auto pull = groups.pull(true);
  ASSERT_TRUE(waitUntil([&] { return pull.isReady() && groups.peers->size() == 1; }));
  tabs()->handleTabSelection(static_cast<int>(PeerTabIndex::group));
  click(menu(groups.peers->front(), 4), "Add to address book");
  ASSERT_TRUE(waitUntil([&] { return topDialog() && topDialog()->findChild<QWidget*>("ab-add-peers"); }));
  // OK takes the book the dialog has preselected; the wait below shows that it is the personal
  // one, which useBook made current.
  dialogButton("OK")->click();
  ASSERT_TRUE(waitUntil([&] { return !serverPeer("ab-alice", "601").is_null(); }));
  // The copy has no password field at all, not just an empty one.
  EXPECT_FALSE(serverPeer("ab-alice", "601").contains("password"));

  // Edit Tag starts from the peer's tags in the book and stores the choice.
  tabs()->handleTabSelection(static_cast<int>(PeerTabIndex::ab));
  click(menu(bookPeer(kPersonalAbName, "501"), 3), "Edit Tag");
  ASSERT_TRUE(waitUntil([&] { return topDialog() && topDialog()->findChild<QWidget*>("ab-edit-tags"); }));
  auto chips = topDialog()->findChildren<common::AddressBookTag*>();
  // The book knows only the tag "work", and the peer has it, so its single chip starts out
  // selected.
  ASSERT_EQ(chips.size(), 1);
  EXPECT_TRUE(chips[0]->isSelected());
  QTest::mouseClick(chips[0], Qt::LeftButton);
  EXPECT_FALSE(chips[0]->isSelected());
  dialogButton("OK")->click();
  // The fallback is a non-empty list, so a record without tags at all would not pass; the stored
  // list itself must be empty.
  ASSERT_TRUE(waitUntil([&] { return serverPeer("ab-alice", "501").value("tags", ordered_json{"x"}).empty(); }));
}

// A card shows an edit at once, as the server holds it after the re-pull:
// the new alias, the note, the book's tag colour and the tags left.
TEST_F(SignedInCards, ABookCardShowsItsEditsAtOnce) {
  startSignedIn();
  useBook(kPersonalAbName);
  ASSERT_TRUE(waitUntil([&] { return shownPeer(3, "501") != nullptr && view(3)->isVisible(); }));
  // The dot takes its colour from the book's tag, not from the peer, so recolouring the tag below
  // must repaint a card whose peer did not change.
  ASSERT_TRUE(waitUntil([&] { return tagDot("501") == 0xFF336699u; }));  // the book's colour of "work"

  auto recolour = ab().setTagColor("work", 0xFFCC3300u);
  ASSERT_TRUE(waitUntil([&] { return recolour.isReady(); }));
  ASSERT_TRUE(waitUntil([&] { return tagDot("501") == 0xFFCC3300u; }));

  click(menu(shownPeer(3, "501"), 3), "Rename");
  ASSERT_TRUE(waitUntil([&] { return topDialog() && topDialog()->findChild<QLineEdit*>("renameField"); }));
  topDialog()->findChild<QLineEdit*>("renameField")->setText("Lab");
  dialogButton("OK")->click();
  // Waits for the server first and for the list second: the edit has arrived, and the card then
  // shows it without the tab being left or reloaded by the test.
  ASSERT_TRUE(waitUntil([&] { return serverPeer("ab-alice", "501").value("alias", "") == "Lab"; }));
  ASSERT_TRUE(waitUntil([&] { return shownPeer(3, "501") && shownPeer(3, "501")->alias == "Lab"; }));
  const auto* model = view(3)->listView()->model();
  // Checks the text of the row itself as well as the peer behind it, since the card could
  // otherwise go on showing the old name.
  EXPECT_EQ(model->data(model->index(0, 0)).toString(), "Lab");

  click(menu(shownPeer(3, "501"), 3), "Edit note");
  ASSERT_TRUE(waitUntil([&] { return topDialog() && topDialog()->findChild<QPlainTextEdit*>("edit-note-field"); }));
  topDialog()->findChild<QPlainTextEdit*>("edit-note-field")->setPlainText("new note");
  QTest::keyClick(topDialog()->findChild<QPlainTextEdit*>("edit-note-field"), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return shownPeer(3, "501") && shownPeer(3, "501")->note == "new note"; }));

  click(menu(shownPeer(3, "501"), 3), "Edit Tag");
  ASSERT_TRUE(waitUntil([&] { return topDialog() && topDialog()->findChild<QWidget*>("ab-edit-tags"); }));
  // The only chip is the selected "work", so this click leaves the peer without tags.
  QTest::mouseClick(topDialog()->findChildren<common::AddressBookTag*>().at(0), Qt::LeftButton);
  dialogButton("OK")->click();
  ASSERT_TRUE(waitUntil([&] { return shownPeer(3, "501") && shownPeer(3, "501")->tags.isEmpty(); }));
  // With no tag left, the spot where the dot was no longer has the tag's colour.
  EXPECT_NE(tagDot("501"), 0xFFCC3300u);
}

// A refresh that fails does not tell the user that the book is empty: the
// banner shows the error and the list says its peers could not be loaded.
TEST_F(SignedInCards, ARefreshThatFailsNeverSaysTheBookIsEmpty) {
  startSignedIn();
  useBook(kPersonalAbName);
  ASSERT_TRUE(waitUntil([&] { return shownPeer(3, "501") != nullptr && view(3)->isVisible(); }));
  // The one label serves for both messages, the failed load and the empty book, so the test must
  // look at its text and not only at whether it is visible.
  auto* empty = view(3)->findChild<QLabel*>("peers-empty");
  ASSERT_NE(empty, nullptr);

  // From here on the server answers requests for peers with status 500 and no body, while its own
  // data stays as it was.
  api.setFault("/api/ab/peers", {.status = 500, .body = qexa_test::ApiFault::Body::empty});
  auto refresh = ab().pullAb(ForcePullAb::current);
  // A finished pull is not enough: the book must have stopped pulling and no queued work may be
  // left, or the error and the label could still change.
  ASSERT_TRUE(waitUntil([&] { return refresh.isReady() && !ab().current()->pulling() && ab().pendingWork() == 0; }));
  ASSERT_NE(ab().abPullError(), "");
  ASSERT_TRUE(waitUntil([&] { return empty->isVisible(); }));
  // The text contains the translation key, which is compared here instead of a sentence in some
  // language.
  EXPECT_TRUE(empty->text().contains("ab_not_loaded_tip")) << empty->text().toStdString();
  EXPECT_FALSE(empty->text().contains("empty_address_book_tip")) << empty->text().toStdString();
  EXPECT_EQ(serverPeer("ab-alice", "501").value("id", ""), "501");  // the server still holds it

  // A book that really is empty still says so.
  api.clearFaults();
  api.withState([](ApiServer::State& s) { s.ab.personal("alice").peers.clear(); });
  auto again = ab().pullAb(ForcePullAb::current);
  ASSERT_TRUE(waitUntil([&] { return again.isReady() && !ab().current()->pulling() && ab().pendingWork() == 0; }));
  // The pull that succeeds also clears the error left by the failed one; the empty label alone
  // would not show that.
  EXPECT_EQ(ab().abPullError(), "");
  ASSERT_TRUE(waitUntil([&] { return empty->isVisible() && empty->text().contains("empty_address_book_tip"); }))
      << empty->text().toStdString();
}

// The key badge marks a shared book's peer with a stored password; the
// online dot, the subtitle and the note have tooltips of their own.
TEST_F(SignedInCards, KeyBadgeAndThePartsTooltips) {
  startSignedIn();
  useBook("Team");
  ASSERT_TRUE(waitUntil([&] { return shownPeer(3, "502") && shownPeer(3, "501") && view(3)->isVisible(); }));
  // Reads one pixel of the badge near the card's upper left corner. The offsets hold for the big
  // tiles, so a change of the layout has to be followed here.
  auto badge = [&](const QString& id) {
    const QRect r = cardRect(3, id);
    return pixel(3, {r.left() + 12, r.top() + 17});
  };
  ASSERT_TRUE(waitUntil([&] { return badge("502") == 0xFFF5A623u; }));  // "stored"
  // 501 could connect with the book's default password, yet gets no badge: only a password stored
  // with the peer itself counts.
  EXPECT_NE(badge("501"), 0xFFF5A623u);

  useBook(kPersonalAbName);
  ASSERT_TRUE(waitUntil([&] { return shownPeer(3, "501") && shownPeer(3, "501")->note == "old note"; }));
  const QRect r = cardRect(3, "501");
  auto* delegate = static_cast<PeerCardDelegate*>(view(3)->listView()->itemDelegate());
  // The delegate says where it draws each part of the card, so the tips are asked for at the
  // middle of the parts without repeating the layout here.
  const auto parts = delegate->parts(r, *shownPeer(3, "501"), view(3)->listView()->font());
  // Shown as plain text (escaped, never markup).
  EXPECT_EQ(tooltipAt(3, parts.dot.center()), common::plainToolTip("Offline"));
  // The subtitle joins the user name and host name stored with the peer, alice and studio.
  EXPECT_EQ(tooltipAt(3, parts.subtitle.center()), common::plainToolTip("alice@studio"));
  EXPECT_EQ(tooltipAt(3, parts.note.center()), common::plainToolTip("old note"));
  // Away from those parts, at the middle of the card's width and 20 pixels down, the tip lists the
  // tags instead.
  EXPECT_EQ(tooltipAt(3, {r.center().x(), r.top() + 20}), common::plainToolTip("Tags: work"));
  // A tip belongs to the application, not to the card, so it is taken down here and not left for
  // the next test.
  QToolTip::hideText();
}

}  // namespace

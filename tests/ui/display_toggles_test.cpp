// The lower half of the Display menu against the stand-in core: the display
// toggles by the kind of session as a table, their changes reaching the
// core and their shortcuts flipping them from the session's current value,
// the privacy-mode entries and their gates, and the "Virtual display"
// submenu of both drivers, opened as a real menu on the offscreen platform.
#include <tuple>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "base/engine.h"
#include "base/native_model.h"
#include "bridge_test_support.h"
#include "common/page_globals.h"
#include "common/session_page_state.h"
#include "common/widgets/toolbar.h"
#include "desktop/widgets/popup_menu.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/toolbar_display_menu.h"
#include "desktop/widgets/toolbar_display_toggles.h"
#include "models/model.h"
#include "models/peer_info.h"
#include "models/quality_monitor_model.h"
#include "models/shortcut_model.h"
#include "session_window_fixture.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using Json = nlohmann::ordered_json;

namespace {

template <class T>
T done(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

// label, enabled, ticked
using Row = std::tuple<std::string, bool, bool>;

class DisplayToggles : public session_fixture::StandInSession {
 public:
  DisplayToggles() : StandInSession(true) {}
  void SetUp() override {
    StandInSession::SetUp();
    page->resize(1000, 700);
    ffi->dialogManager().setOverlay(page.get());
    settle();
    ctx = std::make_shared<ui::DisplayMenuContext>();
    ctx->engine = engine.get();
    ctx->peerId = "123";
    ctx->ffi = ffi;
    ctx->page = page.get();
    ctx->rebuild = [this, weak = std::weak_ptr(ctx)] {
      ++rebuilds;
      if (auto c = weak.lock(); c && menu) menu->setEntries(menuEntries(c));
    };
  }
  void TearDown() override {
    if (menu) menu->dismissAll();
    ctx.reset();
    StandInSession::TearDown();
  }
  ui::PeerInfo& pi() { return ffi->ffiModel->pi; }
  void peer(const QString& platform, const QString& version = "1.4.0") {
    pi().platform = platform;
    pi().version = version;
  }
  void privacy(const QString& implKey) { ui::common::PrivacyModeState::find(engine->registry(), "123")->set(implKey); }
  void localScreens(int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) list.push_back({{"x", 1920 * i}, {"y", 0}, {"w", 1920}, {"h", 1080}});
    core::scriptSync("main_get_displays", core::str(list.dump()));
  }
  void codec(const char* format) { ffi->qualityMonitorModel->updateQualityStatus({{"codec_format", format}}); }
  // Everything the optional rows wait for, so that a case only says what it takes away.
  void everyRowPossible() {
    pi().isSupportMultiUiSession = true;
    pi().displays = {ui::Display{}, ui::Display{}};
    core::setStoredOption(core::Store::UserDefault, "show_monitors_toolbar", "Y");
    localScreens(2);
    codec("VP9");
  }

  std::vector<ui::TToggleMenu> toggles() { return done(ui::toolbarDisplayToggle("123", ffi)); }
  static std::vector<Row> rows(const std::vector<ui::TToggleMenu>& items) {
    std::vector<Row> out;
    for (const auto& t : items) out.emplace_back(t.child.toStdString(), static_cast<bool>(t.onChanged), t.value);
    return out;
  }
  static std::vector<Row> rows(const std::vector<ui::MenuEntry>& entries) {
    std::vector<Row> out;
    for (const auto& e : entries) {
      if (e.kind == ui::MenuEntry::Kind::divider) {
        out.emplace_back("--", false, false);
        continue;
      }
      out.emplace_back(e.text.toStdString(), e.enabled, e.value && *e.value);
    }
    return out;
  }
  ui::TToggleMenu toggle(const QString& label) {
    for (auto& t : toggles())
      if (t.child == label) return t;
    ADD_FAILURE() << "no toggle " << label.toStdString();
    return {};
  }
  std::vector<std::string> toggled() const {
    std::vector<std::string> out;
    for (const auto& e : core::journalOf("session_toggle_option")) out.push_back(e.args["value"]);
    return out;
  }
  bool optionOn(const char* name) {
    return engine->platformFFI().ffiBind().sessionGetToggleOptionSync(ffi->sessionId, name);
  }

  // The sections this file builds, in the Display menu's order.
  static std::vector<ui::MenuEntry> menuEntries(const std::shared_ptr<ui::DisplayMenuContext>& c) {
    std::vector<ui::MenuEntry> out;
    for (auto& e : done(ui::virtualDisplaySection(c))) out.push_back(std::move(e));
    out.push_back(ui::MenuEntry::divider());
    for (auto* section : {&ui::displayTogglesSection, &ui::privacyModeSection})
      for (auto& e : done((*section)(c))) out.push_back(std::move(e));
    return out;
  }
  void openMenu() {
    menu = ui::showMenu(page.get(), engine->scheduler(), menuEntries(ctx), QPoint(20, 20),
                        ui::toolbarMenuConfig(false));
    ASSERT_NE(menu, nullptr);
  }
  int rowOf(ui::PopupMenu* m, const QString& text) {
    for (size_t i = 0; i < m->entries().size(); ++i)
      if (m->entries()[i].text == text) return static_cast<int>(i);
    return -1;
  }
  ui::PopupMenu* openVirtualDisplays() {
    const int at = rowOf(menu, "Virtual display");
    if (at < 0) return nullptr;
    menu->rowEntered(at);
    clock->advance(ui::kSubMenuOpenMs);
    QApplication::processEvents();
    return menu->openSubMenu();
  }
  void screenshot(const QString& name) { save(name); }

  std::shared_ptr<ui::DisplayMenuContext> ctx;
  QPointer<ui::PopupMenu> menu;
  int rebuilds = 0;
};

const Row kQuality{"Show quality monitor", true, false};
const Row kMute{"Mute", true, false};
const Row kFileCopy{"Enable file copy and paste", true, false};
const Row kClipboard{"Disable clipboard", true, false};
const Row kLock{"Lock after session end", true, false};
const Row kWindows{"Show displays as individual windows", true, false};
const Row kAllMine{"Use all my displays for the remote session", true, false};
const Row kTrueColor{"True color (4:4:4)", true, false};

TEST_F(DisplayToggles, RowsFollowTheSessionKindPermissionsAndPeer) {
  struct Case {
    const char* name;
    std::function<void(DisplayToggles&)> arrange;
    std::vector<Row> want;
  };
  const std::vector<Case> cases = {
      {"remote desktop", [](DisplayToggles&) {}, {kQuality, kMute, kFileCopy, kClipboard, kLock}},
      {"view-only: clipboard ticked and disabled, file copy and lock disabled, mute enabled",
       [](DisplayToggles& t) { t.ffi->ffiModel->viewOnly = true; },
       {kQuality, kMute, {"Enable file copy and paste", false, false}, {"Disable clipboard", false, true},
        {"Lock after session end", false, false}}},
      {"audio refused: no mute",
       [](DisplayToggles& t) { (*t.ffi->ffiModel->permissions)["audio"] = false; },
       {kQuality, kFileCopy, kClipboard, kLock}},
      {"audio granted outright",
       [](DisplayToggles& t) { (*t.ffi->ffiModel->permissions)["audio"] = true; },
       {kQuality, kMute, kFileCopy, kClipboard, kLock}},
      {"no keyboard", [](DisplayToggles& t) { (*t.ffi->ffiModel->permissions)["keyboard"] = false; },
       {kQuality, kMute}},
      {"clipboard and file refused",
       [](DisplayToggles& t) {
         (*t.ffi->ffiModel->permissions)["clipboard"] = false;
         (*t.ffi->ffiModel->permissions)["file"] = false;
       },
       {kQuality, kMute, kLock}},
      {"an Android peer before 1.2.4: no lock, no file copy",
       [](DisplayToggles& t) { t.peer("Android", "1.2.3"); },
       {kQuality, kMute, kClipboard}},
      {"no file clipboard on this machine",
       [](DisplayToggles&) { core::scriptSync("main_has_file_clipboard", core::boolean(false)); },
       {kQuality, kMute, kClipboard, kLock}},
      {"the peer does not announce its file clipboard",
       [](DisplayToggles& t) { t.pi().platformAdditions.erase("has_file_clipboard"); },
       {kQuality, kMute, kClipboard, kLock}},
      {"camera view", [](DisplayToggles& t) { t.ffi->connType = ui::ConnType::viewCamera; }, {kQuality}},
      {"file transfer with displays, screens and a 4:4:4 codec",
       [](DisplayToggles& t) {
         t.ffi->connType = ui::ConnType::fileTransfer;
         t.everyRowPossible();
       },
       {kQuality, kWindows, kAllMine, kTrueColor}},
      {"remote desktop with every row",
       [](DisplayToggles& t) { t.everyRowPossible(); },
       {kQuality, kMute, kFileCopy, kClipboard, kLock, kWindows, kAllMine, kTrueColor}},
      {"stored choices are shown ticked",
       [](DisplayToggles& t) {
         t.ffi->connType = ui::ConnType::viewCamera;
         t.everyRowPossible();
         core::setStoredOption(core::Store::UserDefault, "show-quality-monitor", "Y");
         core::setStoredOption(core::Store::UserDefault, "displays_as_individual_windows", "Y");
         core::setStoredOption(core::Store::UserDefault, "use_all_my_displays_for_the_remote_session", "Y");
         core::setStoredOption(core::Store::UserDefault, "i444", "Y");
       },
       {{"Show quality monitor", true, true}, {"Show displays as individual windows", true, true},
        {"Use all my displays for the remote session", true, true}, {"True color (4:4:4)", true, true}}},
      {"one peer display, one local screen, H264, before 1.2.4",
       [](DisplayToggles& t) {
         t.ffi->connType = ui::ConnType::viewCamera;
         t.everyRowPossible();
         t.pi().displays.resize(1);
         t.localScreens(1);
         t.codec("H264");
       },
       {kQuality}},
      {"no multi-window sessions; AV1 before 1.2.4",
       [](DisplayToggles& t) {
         t.ffi->connType = ui::ConnType::viewCamera;
         t.everyRowPossible();
         t.pi().isSupportMultiUiSession = false;
         t.peer("Linux", "1.2.3");
         t.codec("AV1");
       },
       {kQuality}},
      {"the monitors toolbar is off",
       [](DisplayToggles& t) {
         t.ffi->connType = ui::ConnType::viewCamera;
         t.everyRowPossible();
         core::setStoredOption(core::Store::UserDefault, "show_monitors_toolbar", "N");
       },
       {kQuality, kAllMine, kTrueColor}},
      {"privacy mode that keeps one display (Windows 1.4.7)",
       [](DisplayToggles& t) {
         t.ffi->connType = ui::ConnType::viewCamera;
         t.everyRowPossible();
         t.peer("Windows", "1.4.7");
         t.privacy("privacy_mode_impl_mag");
       },
       {kQuality, kAllMine, kTrueColor}},
      {"privacy mode that allows switching (Windows 1.4.8)",
       [](DisplayToggles& t) {
         t.ffi->connType = ui::ConnType::viewCamera;
         t.everyRowPossible();
         t.peer("Windows", "1.4.8");
         t.privacy("privacy_mode_impl_mag");
       },
       {kQuality, kWindows, kAllMine, kTrueColor}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* key : {"show_monitors_toolbar", "show-quality-monitor", "displays_as_individual_windows",
                            "use_all_my_displays_for_the_remote_session", "i444"})
      core::setStoredOption(core::Store::UserDefault, key, "");
    localScreens(1);
    ffi->connType = ui::ConnType::defaultConn;
    ffi->ffiModel->viewOnly = false;
    ffi->ffiModel->permissions->clear();
    peer("Linux");
    pi().isSupportMultiUiSession = false;
    pi().displays = {ui::Display{}};
    pi().platformAdditions = {{"has_file_clipboard", true}};
    core::scriptSync("main_has_file_clipboard", core::boolean(true));
    codec("H264");
    privacy("");
    c.arrange(*this);
    EXPECT_EQ(rows(toggles()), c.want);
    // The section shows the same rows as check entries.
    EXPECT_EQ(rows(done(ui::displayTogglesSection(ctx))), c.want);
  }
}

TEST_F(DisplayToggles, ChangesReachTheCore) {
  peer("Windows", "1.4.8");
  everyRowPossible();
  pi().platformAdditions = {{"has_file_clipboard", true}};
  core::scriptSync("main_has_file_clipboard", core::boolean(true));
  // A null value changes nothing.
  for (const auto& t : toggles()) t.onChanged(std::nullopt);
  settle();
  EXPECT_TRUE(core::journalOf("session_toggle_option").empty());
  EXPECT_TRUE(core::journalOf("session_set_displays_as_individual_windows").empty());

  for (const char* label : {"Mute", "Enable file copy and paste", "Disable clipboard", "Lock after session end"})
    toggle(label).onChanged(true);
  settle();
  EXPECT_EQ(toggled(), (std::vector<std::string>{"disable-audio", "enable-file-copy-paste", "disable-clipboard",
                                                 "lock-after-session-end"}));
  EXPECT_TRUE(optionOn("disable-audio"));
  // The quality monitor reads the toggle back once it is flipped.
  toggle("Show quality monitor").onChanged(true);
  settle();
  EXPECT_EQ(toggled().back(), "show-quality-monitor");
  EXPECT_TRUE(ffi->qualityMonitorModel->show());
  // 4:4:4 asks for the codec again once the toggle is set.
  toggle("True color (4:4:4)").onChanged(true);
  settle();
  EXPECT_EQ(toggled().back(), "i444");
  ASSERT_EQ(core::journalOf("session_change_prefer_codec").size(), 1u);
  EXPECT_EQ(core::journalOf("session_change_prefer_codec")[0].args["sessionId"], sid());
  // The two display choices are set, not toggled.
  toggle("Show displays as individual windows").onChanged(true);
  toggle("Use all my displays for the remote session").onChanged(false);
  settle();
  ASSERT_EQ(core::journalOf("session_set_displays_as_individual_windows").size(), 1u);
  EXPECT_EQ(core::journalOf("session_set_displays_as_individual_windows")[0].args["value"], "Y");
  ASSERT_EQ(core::journalOf("session_set_use_all_my_displays_for_the_remote_session").size(), 1u);
  EXPECT_EQ(core::journalOf("session_set_use_all_my_displays_for_the_remote_session")[0].args["value"], "N");
  EXPECT_EQ(rows(toggles())[5], (Row{"Show displays as individual windows", true, true}));
}

TEST_F(DisplayToggles, ShortcutsFlipTheTogglesFromTheSessionsCurrentValue) {
  // The session's shortcut set rebuilds the toggles before each run.
  const std::vector<std::string> ids(ui::kDisplayToggleShortcutIds.begin(), ui::kDisplayToggleShortcutIds.end());
  std::weak_ptr<ui::FFI> weak = ffi;
  int refreshed = 0;
  ffi->shortcutModel->registerRefresher(ids, [weak, &refreshed]() -> QCoro::Task<> {
    ++refreshed;
    if (auto f = weak.lock()) co_await ui::toolbarDisplayToggle("123", f);
  });
  toggles();
  for (const char* id : {"toggle_quality_monitor", "toggle_mute", "toggle_disable_clipboard",
                         "toggle_lock_after_session_end"})
    EXPECT_TRUE(ffi->shortcutModel->hasAction(id)) << id;
  EXPECT_FALSE(ffi->shortcutModel->hasAction("toggle_true_color"));  // no 4:4:4 codec

  bridge_test::run(ffi->shortcutModel->onTriggered("toggle_mute"));
  settle();
  EXPECT_TRUE(optionOn("disable-audio"));
  EXPECT_TRUE(toggle("Mute").value);
  bridge_test::run(ffi->shortcutModel->onTriggered("toggle_mute"));
  settle();
  EXPECT_FALSE(optionOn("disable-audio"));
  EXPECT_FALSE(toggle("Mute").value);
  EXPECT_EQ(toggled(), (std::vector<std::string>{"disable-audio", "disable-audio"}));
  EXPECT_GE(refreshed, 2);

  // A row gone, or disabled, takes its shortcut with it.
  (*ffi->ffiModel->permissions)["audio"] = false;
  ffi->ffiModel->viewOnly = true;
  toggles();
  EXPECT_FALSE(ffi->shortcutModel->hasAction("toggle_mute"));
  EXPECT_FALSE(ffi->shortcutModel->hasAction("toggle_disable_clipboard"));
  EXPECT_TRUE(ffi->shortcutModel->hasAction("toggle_quality_monitor"));
}

// ---- privacy mode ----

TEST_F(DisplayToggles, PrivacyEntriesShowWhereThePeerHasItAndTheKeyboardIsGranted) {
  struct Case {
    const char* name;
    std::function<void(DisplayToggles&)> arrange;
    std::vector<Row> want;
  };
  const Json two =
      Json::array({Json::array({"privacy_mode_impl_mag", "privacy_mode_impl_mag_tip"}),
                   Json::array({"privacy_mode_impl_virtual_display", "privacy_mode_impl_virtual_display_tip"})});
  const std::vector<Case> cases = {
      {"the peer announces it: one entry", [](DisplayToggles&) {}, {{"Privacy mode", true, false}}},
      {"the peer does not announce it", [](DisplayToggles& t) { t.pi().features.privacyMode = false; }, {}},
      {"not announced but on", [](DisplayToggles& t) {
         t.pi().features.privacyMode = false;
         t.privacy("privacy_mode_impl_mag");
       },
       {{"Privacy mode", true, true}}},
      {"no keyboard", [](DisplayToggles& t) { (*t.ffi->ffiModel->permissions)["keyboard"] = false; }, {}},
      {"no keyboard but on", [](DisplayToggles& t) {
         (*t.ffi->ffiModel->permissions)["keyboard"] = false;
         t.privacy("privacy_mode_impl_mag");
       },
       {{"Privacy mode", true, true}}},
      {"camera view", [](DisplayToggles& t) { t.ffi->connType = ui::ConnType::viewCamera; }, {}},
      {"view-only: shown disabled", [](DisplayToggles& t) { t.ffi->ffiModel->viewOnly = true; },
       {{"Privacy mode", false, false}}},
      {"several implementations: a submenu",
       [two](DisplayToggles& t) { t.pi().platformAdditions["supported_privacy_mode_impl"] = two; },
       {{"--", false, false}, {"Privacy mode", true, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ffi->connType = ui::ConnType::defaultConn;
    ffi->ffiModel->viewOnly = false;
    ffi->ffiModel->permissions->clear();
    pi().features.privacyMode = true;
    pi().platformAdditions = Json::object();
    privacy("");
    c.arrange(*this);
    EXPECT_EQ(rows(done(ui::privacyModeSection(ctx))), c.want);
  }
  // The submenu holds one entry per implementation, the active one ticked.
  pi().platformAdditions["supported_privacy_mode_impl"] = two;
  privacy("privacy_mode_impl_virtual_display");
  const auto entries = done(ui::privacyModeSection(ctx));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].kind, ui::MenuEntry::Kind::subMenu);
  EXPECT_EQ(rows(entries[1].entries), (std::vector<Row>{{"privacy_mode_impl_mag_tip", true, false},
                                                         {"privacy_mode_impl_virtual_display_tip", true, true}}));
}

TEST_F(DisplayToggles, PrivacyEntryTogglesAndSwitchingOffIsAlwaysAllowed) {
  peer("Windows", "1.4.7");
  pi().features.privacyMode = true;
  // No implementation list: the entry flips the session's "privacy-mode".
  auto entries = done(ui::privacyModeSection(ctx));
  ASSERT_EQ(entries.size(), 1u);
  const auto before = ui::common::togglePrivacyModeTime(*engine);
  clock->advance(1000);
  entries[0].setter(true);
  settle();
  EXPECT_EQ(toggled(), std::vector<std::string>{"privacy-mode"});
  EXPECT_GT(ui::common::togglePrivacyModeTime(*engine), before);

  // Away from the first display on a peer that cannot switch displays:
  // switching on is refused with a message, switching off goes through.
  pi().platformAdditions["supported_privacy_mode_impl"] =
      Json::array({Json::array({"privacy_mode_impl_virtual_display", "privacy_mode_impl_virtual_display_tip"})});
  pi().currentDisplay = 1;
  done(ui::privacyModeSection(ctx))[0].setter(true);
  settle();
  EXPECT_TRUE(core::journalOf("session_toggle_privacy_mode").empty());
  bool told = false;
  for (auto* l : page->findChildren<QLabel*>()) told = told || l->text().contains("Please switch to Display 1 first");
  EXPECT_TRUE(told);
  ffi->dialogManager().dismissAll();
  privacy("privacy_mode_impl_virtual_display");
  entries = done(ui::privacyModeSection(ctx));
  ASSERT_EQ(rows(entries), (std::vector<Row>{{"Privacy mode", true, true}}));
  entries[0].setter(false);
  settle();
  ASSERT_EQ(core::journalOf("session_toggle_privacy_mode").size(), 1u);
  auto call = core::journalOf("session_toggle_privacy_mode")[0].args;
  EXPECT_EQ(call["implKey"], "privacy_mode_impl_virtual_display");
  EXPECT_EQ(call["on"], false);

  // An entry built while off and chosen after the peer switched it on
  // switches it off: the state is read when chosen.
  privacy("");
  pi().currentDisplay = 0;
  entries = done(ui::privacyModeSection(ctx));
  privacy("privacy_mode_impl_virtual_display");
  entries[0].setter(true);
  settle();
  ASSERT_EQ(core::journalOf("session_toggle_privacy_mode").size(), 2u);
  EXPECT_EQ(core::journalOf("session_toggle_privacy_mode")[1].args["on"], false);
}

// ---- virtual displays ----

TEST_F(DisplayToggles, VirtualDisplayMenuByDriverCountAndPrivacy) {
  peer("Windows");
  struct Case {
    const char* name;
    Json additions;
    QString privacy;
    std::vector<Row> want;  // the Amyuni row shows as its buttons and count
  };
  auto kelvoran = [](Json plugged) {
    return Json{{"is_installed", true}, {"idd_impl", "kelvoran_idd"}, {"kelvoran_virtual_displays", plugged}};
  };
  auto amyuni = [](int count) {
    return Json{{"is_installed", true}, {"idd_impl", "amyuni_idd"}, {"amyuni_virtual_displays", count}};
  };
  const Row divider{"--", false, false};
  const std::vector<Case> cases = {
      {"Kelvoran with 1 and 3 plugged", kelvoran({1, 3}), "",
       {{"Virtual display 1", true, true}, {"Virtual display 2", true, false}, {"Virtual display 3", true, true},
        {"Virtual display 4", true, false}, divider, {"Plug out all", true, false}}},
      {"Kelvoran in privacy mode", kelvoran({2}), "privacy_mode_impl_mag",
       {{"Virtual display 1", false, false}, {"Virtual display 2", false, true}, {"Virtual display 3", false, false},
        {"Virtual display 4", false, false}, divider, {"Plug out all", false, false}}},
      {"Amyuni with 2", amyuni(2), "", {{"- 2 +", true, false}, divider, {"Plug out all", true, false}}},
      {"Amyuni with 4: add disabled", amyuni(4), "", {{"- 4", true, false}, divider, {"Plug out all", true, false}}},
      {"Amyuni with 0: remove and plug out disabled", amyuni(0), "",
       {{"0 +", true, false}, divider, {"Plug out all", false, false}}},
      {"Amyuni in privacy mode", amyuni(2), "privacy_mode_impl_mag",
       {{"2", true, false}, divider, {"Plug out all", false, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pi().platformAdditions = c.additions;
    privacy(c.privacy);
    auto entries = done(ui::virtualDisplaySection(ctx));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, ui::MenuEntry::Kind::subMenu);
    EXPECT_EQ(entries[0].text, "Virtual display");
    auto got = rows(entries[0].entries);
    if (entries[0].entries[0].kind == ui::MenuEntry::Kind::widget) {
      // The row as the user sees it: the enabled buttons and the count.
      std::unique_ptr<QWidget> row(entries[0].entries[0].makeWidget(nullptr));
      QStringList shown;
      auto* remove = row->findChild<QToolButton*>("virtualDisplayRemove");
      auto* add = row->findChild<QToolButton*>("virtualDisplayAdd");
      ASSERT_TRUE(remove && add);
      if (remove->isEnabled()) shown << "-";
      shown << row->findChild<QLabel*>("virtualDisplayCount")->text();
      if (add->isEnabled()) shown << "+";
      got[0] = {shown.join(' ').toStdString(), true, false};
    }
    EXPECT_EQ(got, c.want);
  }
  // Shown only for an installed Windows peer with a driver, on remote desktop.
  struct Hidden {
    const char* name;
    QString platform;
    Json additions;
    ui::ConnType type;
  };
  for (const auto& h : {Hidden{"not installed", "Windows", {{"idd_impl", "amyuni_idd"}}, ui::ConnType::defaultConn},
                        Hidden{"no driver", "Windows", {{"is_installed", true}}, ui::ConnType::defaultConn},
                        Hidden{"a Linux peer", "Linux", amyuni(1), ui::ConnType::defaultConn},
                        Hidden{"camera view", "Windows", amyuni(1), ui::ConnType::viewCamera}}) {
    SCOPED_TRACE(h.name);
    pi().platform = h.platform;
    pi().platformAdditions = h.additions;
    ffi->connType = h.type;
    EXPECT_TRUE(done(ui::virtualDisplaySection(ctx)).empty());
  }
}

TEST_F(DisplayToggles, OpenMenuPlugsVirtualDisplaysAndFollowsPrivacyMode) {
  peer("Windows");
  pi().features.privacyMode = true;
  pi().platformAdditions = {{"is_installed", true}, {"idd_impl", "amyuni_idd"}, {"amyuni_virtual_displays", 1}};
  openMenu();
  ctx.reset();  // what the open menu shows keeps its context
  auto* sub = openVirtualDisplays();
  ASSERT_NE(sub, nullptr);
  screenshot("display-toggles-amyuni");
  auto* add = sub->findChild<QToolButton*>("virtualDisplayAdd");
  ASSERT_NE(add, nullptr);
  // Add leaves the menu open; the row shows what the peer then reports.
  QTest::mouseClick(add, Qt::LeftButton);
  settle();
  ASSERT_EQ(core::journalOf("session_toggle_virtual_display").size(), 1u);
  auto call = core::journalOf("session_toggle_virtual_display")[0].args;
  EXPECT_EQ(call["index"], 0);
  EXPECT_EQ(call["on"], true);
  ASSERT_EQ(menu->openSubMenu(), sub);
  auto* count = sub->findChild<QLabel*>("virtualDisplayCount");
  EXPECT_EQ(count->text(), "1");
  pi().platformAdditions["amyuni_virtual_displays"] = 4;
  clock->advance(250);
  EXPECT_EQ(count->text(), "4");
  EXPECT_FALSE(add->isEnabled());
  // Remove plugs one out.
  auto* remove = sub->findChild<QToolButton*>("virtualDisplayRemove");
  ASSERT_TRUE(remove->isEnabled());
  QTest::mouseClick(remove, Qt::LeftButton);
  settle();
  call = core::journalOf("session_toggle_virtual_display").back().args;
  EXPECT_EQ(call["index"], 0);
  EXPECT_EQ(call["on"], false);
  EXPECT_EQ(rebuilds, 0);
  // Privacy mode switched on by the peer: the open menu rebuilds, all disabled.
  privacy("privacy_mode_impl_mag");
  settle();
  EXPECT_EQ(rebuilds, 1);
  sub = openVirtualDisplays();
  ASSERT_NE(sub, nullptr);
  EXPECT_FALSE(sub->findChild<QToolButton*>("virtualDisplayAdd")->isEnabled());
  EXPECT_FALSE(sub->findChild<QToolButton*>("virtualDisplayRemove")->isEnabled());
  EXPECT_FALSE(sub->entries()[rowOf(sub, "Plug out all")].enabled);
  // Off again: "Plug out all" plugs out every display and closes the menu.
  privacy("");
  settle();
  sub = openVirtualDisplays();
  ASSERT_NE(sub, nullptr);
  sub->rowClicked(rowOf(sub, "Plug out all"));
  settle();
  call = core::journalOf("session_toggle_virtual_display").back().args;
  EXPECT_EQ(call["index"], -1);
  EXPECT_EQ(call["on"], false);
  EXPECT_EQ(menu, nullptr);
}

TEST_F(DisplayToggles, KelvoranEntriesPlugTheirDisplayAndTheMenuShowsThem) {
  peer("Windows", "1.4.8");
  everyRowPossible();
  pi().features.privacyMode = true;
  pi().platformAdditions = {{"is_installed", true}, {"idd_impl", "kelvoran_idd"},
                            {"kelvoran_virtual_displays", {1}}, {"has_file_clipboard", true}};
  core::scriptSync("main_has_file_clipboard", core::boolean(true));
  openMenu();
  auto* sub = openVirtualDisplays();
  ASSERT_NE(sub, nullptr);
  screenshot("display-toggles-virtual-display");
  sub->rowClicked(rowOf(sub, "Virtual display 2"));
  settle();
  ASSERT_EQ(core::journalOf("session_toggle_virtual_display").size(), 1u);
  auto call = core::journalOf("session_toggle_virtual_display")[0].args;
  EXPECT_EQ(call["index"], 2);
  EXPECT_EQ(call["on"], true);
  EXPECT_EQ(menu, nullptr);  // a check entry closes the menu
  openMenu();
  sub = openVirtualDisplays();
  ASSERT_NE(sub, nullptr);
  sub->rowClicked(rowOf(sub, "Virtual display 1"));
  settle();
  call = core::journalOf("session_toggle_virtual_display").back().args;
  EXPECT_EQ(call["index"], 1);
  EXPECT_EQ(call["on"], false);
  // A toggle chosen in the open menu reaches the core too.
  openMenu();
  menu->rowClicked(rowOf(menu, "Mute"));
  settle();
  EXPECT_EQ(toggled(), std::vector<std::string>{"disable-audio"});
}

}  // namespace

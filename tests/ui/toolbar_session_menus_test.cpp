// The toolbar's session menus against the stand-in core, as real widgets
// on the offscreen platform: the display choosers and their stepping, the
// privacy rule by peer version, the keyboard menu's entries by session and
// peer, the toggles read back from the core, and screenshots of the open
// menus.
#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include "base/engine.h"
#include "base/native_model.h"
#include "bridge_test_support.h"
#include "common/session_page_state.h"
#include "common/widgets/toolbar.h"
#include "desktop/widgets/popup_menu.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/toolbar_keyboard_menu.h"
#include "desktop/widgets/toolbar_monitor_menu.h"
#include "desktop/widgets/toolbar_session_buttons.h"
#include "models/chat_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/quality_monitor_model.h"
#include "models/shortcut_model.h"
#include "models/toolbar_state.h"
#include "session_window_fixture.h"
#include "stand_in_core.h"

namespace core = stand_in::core;

namespace {

class SessionMenus : public session_fixture::StandInSession {
 protected:
  SessionMenus() : StandInSession(false) {}
  void SetUp() override {
    StandInSession::SetUp();
    // A fatal failure in the base SetUp only leaves that function, so without this check the lines
    // below would go on to use ffi from a session that may not have come up.
    if (HasFatalFailure()) return;
    settle();
    auto& pi = ffi->ffiModel->pi;
    // Starting values only. Tests overwrite platform and version later, before they build the
    // widget that depends on them.
    pi.platform = "Windows";
    pi.version = "1.4.8";
    ffi->ffiModel->rect = QRectF(0, 0, 1920, 1080);
  }
  void TearDown() override {
    toolbar = nullptr;
    StandInSession::TearDown();
  }
  // The state is built from the engine's bind, so it is released in this hook. Left alone it would
  // live until the fixture's destructor, which runs after TearDown.
  void beforeEngineGoes() override { state.reset(); }
  // Replaces the display list with n displays of 1920 x 1080 in one line: for n = 3 they start at
  // x = 0, 1920 and 3840. The current index goes both into the peer info and into the observable,
  // and -1 stands for all displays. The list is filled before the observables are set, so whoever
  // reacts to them finds the new list. The session's rect is left as SetUp made it.
  void displays(int n, int current, bool multi = true) {
    auto& pi = ffi->ffiModel->pi;
    pi.displays.clear();
    for (int i = 0; i < n; ++i) pi.displays.push_back(ui::Display{.x = 1920.0 * i, .width = 1920, .height = 1080});
    pi.isSupportMultiUiSession = multi;
    pi.currentDisplay = current;
    current_display()->set(current);
    pi.displaysCount.set(n);
  }
  // The id must be the one makeToolbar() hands to its host, or toolbar and test would look at
  // different states. Callers dereference the result at once, so the peer's state has to be
  // registered already.
  std::shared_ptr<ui::Observable<int>> current_display() {
    return ui::common::CurrentDisplayState::tryFind(engine->registry(), "123");
  }
  // The displays the core was last asked to show; empty when never asked.
  std::vector<int> lastSwitch() const {
    const auto calls = core::journalOf("session_switch_display");
    // Calling back() on an empty journal would be undefined, so a core that was never asked gives
    // an empty list, which no expected switch equals.
    if (calls.empty()) return {};
    return calls.back().args["value"].get<std::vector<int>>();
  }
  // Makes a new state and a new toolbar on it. Replacing the state destroys the old one, to which
  // an earlier toolbar holds a bare pointer, so a test that calls this in a loop deletes its
  // toolbar first. Options, displays and peer version are set before the call.
  void makeToolbar() {
    state = std::make_unique<ui::ToolbarState>(engine->platformFFI().ffiBind());
    ui::RemoteToolbarHost h{.peerId = "123", .ffi = ffi, .toolbarState = state.get()};
    // The enter and leave hooks are filled with functions that do nothing, so the toolbar has
    // something to call while these tests ignore the pointer entering or leaving.
    h.registerEnterLeave = [](quintptr, std::function<void(bool)>) {};
    h.removeEnterLeave = [](quintptr) {};
    ffi->ffiModel->pi.isSet.set(true);
    toolbar = new ui::RemoteToolbar(*engine, std::move(h), page.get());
    settle();
    QApplication::processEvents();
  }
  // Flattens a menu so that its order and its dividers can be compared in one go. A divider
  // becomes "-", and an entry that carries a widget shows up with whatever text it has, which is
  // none for the row of monitor buttons.
  static QStringList texts(const std::vector<ui::MenuEntry>& entries) {
    QStringList out;
    for (const auto& e : entries) out << (e.kind == ui::MenuEntry::Kind::divider ? "-" : e.text.trimmed());
    return out;
  }
  // The monitor buttons of a row, left to right.
  static std::vector<ui::IconMenuButton*> monitorButtons(QWidget* row) {
    // findChildren goes by the object tree and not by position, so the sort on x is what makes
    // index 0 the leftmost button. The row must have been laid out by then, since buttons sharing
    // one x would come in no fixed order.
    auto out = row->findChildren<ui::IconMenuButton*>();
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    return {out.begin(), out.end()};
  }
  // Gives the first entry with this trimmed text, or null when there is none. The pointer leads
  // into the caller's vector, so it must not be kept once that vector is assigned anew.
  static const ui::MenuEntry* find(const std::vector<ui::MenuEntry>& entries, const QString& text) {
    for (const auto& e : entries)
      if (e.text.trimmed() == text) return &e;
    return nullptr;
  }

  // Owned here, while the toolbar only gets the bare pointer, so it has to outlive every toolbar
  // built on it.
  std::unique_ptr<ui::ToolbarState> state;
  ui::RemoteToolbar* toolbar = nullptr;
};

// ---- displays ----

TEST(MonitorCycleRules, LabelsAndSteps) {
  // An empty next means there is nowhere to step to.
  struct Case {
    int total, current;
    const char* label;
    std::optional<int> next;
  };
  // The label is the index plus one, so display 2 of 3 reads "3" and steps round to 0. An index
  // outside the list, -1 as well as 5, reads "*" and steps to 0. With one display or none there is
  // no target at all.
  const Case cases[] = {{3, 2, "3", 0},   {3, 0, "1", 1},  {3, -1, "*", 0}, {3, 5, "*", 0},
                        {2, 1, "2", 0},   {1, 0, "1", {}}, {0, 0, "*", {}}};
  for (const auto& c : cases) {
    const ui::MonitorCycle cycle{c.total, c.current};
    EXPECT_EQ(cycle.label(), c.label) << c.total << " " << c.current;
    EXPECT_EQ(cycle.nextTarget(), c.next) << c.total << " " << c.current;
  }
}

TEST(MonitorCycleRules, TheMiniatureMapDrawsDisplaysInLogicalSize) {
  // A 3840 x 2160 display of scale 2 beside a 1920 x 1080 one: the same size.
  const std::vector<ui::Display> displays{ui::Display{.x = 0, .width = 3840, .height = 2160, .scale = 2},
                                          ui::Display{.x = 1920, .width = 1920, .height = 1080}};
  // The rect is in logical units too: 3840 is 1920 for the scaled display plus 1920 for its
  // neighbour, not 3840 plus 1920.
  const auto map = ui::miniatureMap(displays, QRectF(0, 0, 3840, 1080));
  ASSERT_EQ(map.boxes.size(), 2u);
  // The factor comes to about 0.0222, so each box is 24 high and about 42.67 wide. The second box
  // starts at 42.67 + 4 = 46.67, and the whole map is 85.33 wide plus 4 on either side, 93.33.
  const double k = 32.0 / 1080 * 0.75;
  EXPECT_NEAR(map.boxes[0].width(), map.boxes[1].width(), 1e-9);
  EXPECT_NEAR(map.boxes[0].height(), 1080 * k, 1e-9);
  EXPECT_NEAR(map.boxes[0].top(), 4, 1e-9);  // the margin
  EXPECT_NEAR(map.boxes[1].left(), 1920 * k + 4, 1e-9);
  EXPECT_NEAR(map.width, 3840 * k + 8, 1e-9);
  // Without a rect there is nothing to scale against, and the map comes back with no boxes instead
  // of failing.
  EXPECT_TRUE(ui::miniatureMap(displays, std::nullopt).boxes.empty());
}

TEST_F(SessionMenus, TheSwitcherShowsTheDisplayAndStepsToTheNext) {
  displays(3, 2);
  ui::MainMonitorSwitchButton sw(*engine, ffi, page.get());
  ASSERT_NE(sw.button(), nullptr);
  EXPECT_EQ(sw.button()->label(), "3");
  // Only the end of the tooltip is compared, which leaves the words in front of the count free.
  // The count is one-based: index 2 of three displays gives (3/3).
  EXPECT_TRUE(sw.button()->tooltipText().endsWith("(3/3)")) << sw.button()->tooltipText().toStdString();
  sw.button()->click();
  settle();
  EXPECT_EQ(lastSwitch(), std::vector<int>{0});
  // It follows the display in view: all displays show "*" and step to 0.
  current_display()->set(-1);
  ffi->ffiModel->pi.currentDisplay = -1;
  QApplication::processEvents();
  ASSERT_NE(sw.button(), nullptr);
  EXPECT_EQ(sw.button()->label(), "*");
  EXPECT_TRUE(sw.button()->tooltipText().endsWith("(*/3)"));
  // One display: nothing.
  displays(1, 0);
  // displays() has already set the value to 0, so it goes to 1 and back to make a real change
  // after the list of one display is in place.
  current_display()->set(1);
  current_display()->set(0);
  EXPECT_EQ(sw.button(), nullptr);
}

TEST_F(SessionMenus, RowButtonsSwitchAndTheShownDisplayDoesNothing) {
  // Stored before the menu is built, because the very next check expects it to be in row mode
  // already.
  core::setStoredOption(core::Store::UserDefault, "show_monitors_toolbar", "Y");
  displays(3, 2);
  ui::MonitorMenu menu(*engine, ffi, page.get());
  ASSERT_TRUE(menu.rowMode());
  auto buttons = menu.buttons();
  ASSERT_EQ(buttons.size(), 4u);  // three displays and all of them
  EXPECT_NE(dynamic_cast<ui::AllMonitorsButton*>(buttons[3]), nullptr);  // all displays: the map
  EXPECT_EQ(buttons[2]->options().color, ui::toolbar_theme::kActive);
  EXPECT_EQ(buttons[0]->options().color, ui::toolbar_theme::kInactive);
  EXPECT_TRUE(buttons[0]->tooltipText().isEmpty());
  // The journal keeps growing, and lastSwitch() could not tell a repeated call from no call.
  // Comparing the number of calls before and after shows that the press on the current display
  // sent nothing.
  const auto before = core::journalOf("session_switch_display").size();
  buttons[2]->click();
  settle();
  EXPECT_EQ(core::journalOf("session_switch_display").size(), before);
  buttons[3]->click();
  settle();
  // The button for all displays sends every index in order, not the -1 that marks this view in the
  // observable.
  EXPECT_EQ(lastSwitch(), (std::vector<int>{0, 1, 2}));
  // A peer without several windows has no all-displays button.
  displays(2, 0, false);
  // The test moves only the observable and leaves pi.currentDisplay at 0, so the highlight
  // expected on the second button has to come from the observable.
  current_display()->set(1);
  EXPECT_EQ(menu.buttons().size(), 2u);
  EXPECT_EQ(menu.buttons()[1]->options().color, ui::toolbar_theme::kActive);  // rebuilt for the new display
}

TEST_F(SessionMenus, TheMenuShowsTheMonitorButtonsAndTheIndividualWindowsSwitch) {
  displays(3, 0);
  ui::MonitorMenu menu(*engine, ffi, page.get());
  ASSERT_FALSE(menu.rowMode());
  ASSERT_NE(menu.submenuButton(), nullptr);
  EXPECT_EQ(menu.submenuButton()->tooltipText(), "Select Monitor");
  // Its picture is the map of the three displays side by side, as wide as the map.
  auto* map = dynamic_cast<ui::MonitorMapButton*>(menu.submenuButton());
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->map().boxes.size(), 3u);
  // The map's width is usually not a whole number. Rounding down would cut off its last fraction
  // of a pixel, hence the ceil.
  EXPECT_EQ(map->options().width, static_cast<int>(std::ceil(map->map().width)));
  auto entries = ui::monitorMenuEntries(ffi);
  // The first entry has no text because it is the widget holding the buttons; the divider and the
  // switch follow. The indexes 0 and 2 used below rely on this order.
  EXPECT_EQ(texts(entries), (QStringList{"", "-", "Show displays as individual windows"}));
  // The displays are a row of buttons, numbered, with the menu's margins and
  // tooltips ("#{1} monitor" has no translation here: no braces shown).
  ASSERT_EQ(entries[0].kind, ui::MenuEntry::Kind::widget);
  // The unique_ptr owns the row even though page is passed in. A QWidget leaves its parent when it
  // is destroyed, so a parent would not delete it a second time.
  std::unique_ptr<QWidget> row(entries[0].makeWidget(page.get()));
  const auto buttons = monitorButtons(row.get());
  ASSERT_EQ(buttons.size(), 4u);
  QStringList tips;
  for (auto* b : buttons) tips << b->tooltipText();
  EXPECT_EQ(tips, (QStringList{"#1 monitor", "#2 monitor", "#3 monitor", "All monitors"}));
  EXPECT_EQ(buttons[0]->options().color, ui::toolbar_theme::kActive);
  EXPECT_EQ(buttons[1]->options().color, ui::toolbar_theme::kInactive);
  EXPECT_EQ(buttons[1]->options().hMargin, 6);
  EXPECT_EQ(buttons[1]->options().vMargin, 12);
  auto* all = dynamic_cast<ui::AllMonitorsButton*>(buttons[3]);
  ASSERT_NE(all, nullptr);  // the all-displays button draws the map
  EXPECT_EQ(all->options().width, static_cast<int>(std::ceil(all->map().width)));
  buttons[1]->click();
  settle();
  EXPECT_EQ(lastSwitch(), std::vector<int>{1});
  // The entry's setter is called directly, as no menu is open here. The core receives the text "Y"
  // for it and not a boolean.
  entries[2].setter(true);
  settle();
  const auto stored = core::journalOf("session_set_displays_as_individual_windows");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].args["value"], "Y");
  // Two displays of a peer without several windows: no all-displays button, no switch.
  displays(2, 0, false);
  entries = ui::monitorMenuEntries(ffi);
  ASSERT_EQ(entries.size(), 1u);
  // The new row is made before the old one is freed. The pointers in buttons and all belong to the
  // old row and must not be used from here on.
  row.reset(entries[0].makeWidget(page.get()));
  EXPECT_EQ(monitorButtons(row.get()).size(), 2u);
  // A translation that knows the text is shown as it gives it.
  core::scriptSync("translate", core::str("Monitor eins"));
  EXPECT_EQ(ui::monitorButtonTooltip(*engine, 0), "Monitor eins");
}

// Privacy mode on a Windows peer with an implementation that covers every
// display: display switching is offered from 1.4.8 on.
TEST_F(SessionMenus, ThePrivacyRuleDecidesByPeerVersion) {
  // Switched on so that a missing main switcher can only be due to the privacy rule, not to the
  // option.
  core::setStoredOption(core::Store::Local, "allow-monitor-switch-main-toolbar", "Y");
  displays(2, 0);
  ui::common::PrivacyModeState::tryFind(engine->registry(), "123")->set("privacy_mode_impl_mag");
  struct Case {
    const char* version;
    bool shown;
  };
  for (const Case c : {Case{"1.4.7", false}, Case{"1.4.8", true}}) {
    // Set before the toolbar is built, because the list of shown buttons is read straight
    // afterwards.
    ffi->ffiModel->pi.version = c.version;
    makeToolbar();
    const auto shown = toolbar->shownButtons();
    auto has = [&](ui::ToolbarButton b) { return std::find(shown.begin(), shown.end(), b) != shown.end(); };
    EXPECT_EQ(has(ui::ToolbarButton::monitor), c.shown) << c.version;
    EXPECT_EQ(has(ui::ToolbarButton::mainMonitorSwitch), c.shown) << c.version;
    // The braces matter: gtest's macros expand to an if with an else, which would otherwise sit
    // ambiguously under this if.
    if (c.shown) { EXPECT_NE(dynamic_cast<ui::MonitorMenu*>(toolbar->buttonWidget(ui::ToolbarButton::monitor)), nullptr); }
    // The next round's makeToolbar() destroys the state this toolbar points to, so the toolbar
    // goes first.
    delete toolbar;
    toolbar = nullptr;
  }
}

// The collapsed strip's switcher: both switches on, two displays or more,
// and privacy mode allowing it.
TEST_F(SessionMenus, TheCollapsedStripSwitchesDisplaysWhereAllowed) {
  struct Case {
    const char* main;
    const char* min;
    int displays;
    const char* privacy;  // the active implementation, empty: off
    const char* version;
    bool shown;
  };
  // The first row meets all conditions. The next three each change one column and lose the button:
  // the second option, the first option, the number of displays. The last two turn privacy mode on
  // and differ only in the version, so 1.4.7 against 1.4.8 alone decides between them. The last
  // row also leaves both options on for the steps after the loop.
  const Case cases[] = {
      {"Y", "Y", 3, "", "1.4.8", true},
      {"Y", "", 3, "", "1.4.8", false},
      {"", "Y", 3, "", "1.4.8", false},
      {"Y", "Y", 1, "", "1.4.8", false},
      {"Y", "Y", 3, "privacy_mode_impl_mag", "1.4.7", false},
      {"Y", "Y", 3, "privacy_mode_impl_mag", "1.4.8", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.main) + "/" + c.min + " " + std::to_string(c.displays) + " " + c.privacy + " " + c.version);
    core::setStoredOption(core::Store::Local, "allow-monitor-switch-main-toolbar", c.main);
    core::setStoredOption(core::Store::Local, "allow-monitor-switch-min-toolbar", c.min);
    ui::common::PrivacyModeState::tryFind(engine->registry(), "123")->set(c.privacy);
    ffi->ffiModel->pi.version = c.version;
    displays(c.displays, 0);
    makeToolbar();
    ASSERT_NE(toolbar->strip(), nullptr);
    EXPECT_EQ(toolbar->strip()->monitorSwitch(), nullptr);  // expanded: none
    state->collapse.set(true);
    QApplication::processEvents();
    // The strip is asked for again after collapsing instead of being kept from above, since the
    // toolbar may have put another one in its place.
    ASSERT_NE(toolbar->strip(), nullptr);
    auto* sw = dynamic_cast<ui::MinimizedMonitorSwitchButton*>(toolbar->strip()->monitorSwitch());
    // The switcher widget is there in every collapsed case. Where switching is not allowed it is
    // hidden and holds no button, which is what the next two checks look at.
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(sw->button() != nullptr, c.shown);
    // isVisibleTo asks whether the widget would show if the strip did, so the answer does not
    // depend on the page being on screen.
    EXPECT_EQ(sw->isVisibleTo(toolbar->strip()), c.shown);
    delete toolbar;
    toolbar = nullptr;
  }
  // Shown, it follows the display in view and a press steps to the next.
  ui::common::PrivacyModeState::tryFind(engine->registry(), "123")->set("");
  // Both options still hold "Y" from the table's last row, and this part depends on it. Index 1 of
  // 3 reads "2" with (2/3) in the tooltip, and a press asks for index 2.
  displays(3, 1);
  makeToolbar();
  state->collapse.set(true);
  QApplication::processEvents();
  auto* sw = dynamic_cast<ui::MinimizedMonitorSwitchButton*>(toolbar->strip()->monitorSwitch());
  ASSERT_NE(sw, nullptr);
  ASSERT_NE(sw->button(), nullptr);
  EXPECT_EQ(sw->label(), "2");
  EXPECT_TRUE(sw->tooltipText().endsWith("(2/3)")) << sw->tooltipText().toStdString();
  EXPECT_EQ(sw->button()->size(), QSize(20, 20));
  save("toolbar-collapsed-switcher");
  QTest::mouseClick(sw->button(), Qt::LeftButton);
  settle();
  EXPECT_EQ(lastSwitch(), std::vector<int>{2});
  // The press only sent a request to the core. The test moves the display in view itself, and the
  // label then goes from "2" to "3".
  current_display()->set(2);
  EXPECT_EQ(sw->label(), "3");
}

// ---- keyboard ----

TEST(KeyboardModeRules, ModesBySupportWaylandAndInputSource) {
  using Keys = std::vector<std::string>;
  struct Case {
    Keys supported;
    bool wayland, source2;
    Keys want;
  };
  // Wayland keeps only "map", and gives nothing when the peer lacks it. Input source 2 also keeps
  // a single mode, but falls back from "map" to "legacy"; a peer with "translate" alone gets an
  // empty list. The order of the result is compared too.
  const Case cases[] = {
      {{"legacy", "map", "translate"}, false, false, {"legacy", "map", "translate"}},
      {{"legacy", "map"}, false, false, {"legacy", "map"}},
      {{"legacy", "map", "translate"}, true, false, {"map"}},  // Wayland: map alone
      {{"legacy", "translate"}, true, false, {}},
      {{"legacy", "map", "translate"}, false, true, {"map"}},  // input source 2: the first of map, legacy
      {{"legacy", "translate"}, false, true, {"legacy"}},
      {{"translate"}, false, true, {}},
  };
  for (const auto& c : cases) {
    auto supported = [&](const std::string& k) { return std::find(c.supported.begin(), c.supported.end(), k) != c.supported.end(); };
    EXPECT_EQ(ui::keyboardModeKeys(supported, c.wayland, c.source2), c.want)
        << c.supported.size() << c.wayland << c.source2;
  }
}

TEST(KeyboardModeRules, InputSourcesDecodeOrLogAndGiveNone) {
  std::vector<QString> logged;
  auto log = [&](const QString& l) { logged.push_back(l); };
  // The expected form is a JSON array of pairs of strings, each giving one input source.
  const auto two = ui::parseInputSources(R"([["Input source 1","Input source 1"],["Input source 2","Input source 2"]])", log);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].first, "Input source 2");
  EXPECT_TRUE(ui::parseInputSources("", log).empty());
  EXPECT_TRUE(logged.empty());
  // Four ways to be wrong: JSON that breaks off, an object in place of the array, a pair with one
  // member, and a pair of numbers. Each must give an empty list and a log line, not a partial
  // result.
  for (const char* bad : {"{", R"({"a":1})", R"([["only one"]])", R"([[1,2]])"}) {
    EXPECT_TRUE(ui::parseInputSources(bad, log).empty()) << bad;
    // The log is never cleared, so from the second round on this check alone would pass on an old
    // line. The comparison with the current text below ties the last line to this input.
    ASSERT_FALSE(logged.empty());
    EXPECT_TRUE(logged.back().startsWith(QString("Failed to decode ") + bad)) << logged.back().toStdString();
  }
}

TEST_F(SessionMenus, KeyboardEntriesFollowTheSessionAndThePeer) {
  // Every mode counts as supported, so the differences between the rows come from platform,
  // version, view-only and the input sources.
  core::scriptSync("session_is_keyboard_mode_supported", core::boolean(true));
  struct Case {
    const char* platform;
    const char* version;
    bool viewOnly;
    const char* sources;
    QStringList want;
  };
  const QString beta = "Translate mode beta";
  // The keyboard and mouse toggles, then a divider.
  const QString swap = "Swap control-command key", wheel = "Reverse mouse wheel", buttons = "swap-left-right-mouse";
  const Case cases[] = {
      {"Windows", "1.4.8", false, R"([["Input source 1","Input source 1"],["Input source 2","Input source 2"]])",
       {"Legacy mode", "Map mode", beta, "-", "Input source 1", "Input source 2", "-", "View Mode", "Show my cursor",
        "-", swap, "Relative mouse mode", wheel, buttons, "-", "Trackpad speed"}},
      // A single input source gives no section; Android has no "Show my cursor" and from 1.2.7 its keys.
      {"Android", "1.2.7", false, R"([["Input source 1","Input source 1"]])",
       {"Legacy mode", "Map mode", beta, "-", "View Mode", "-", swap, wheel, buttons, "-", "Trackpad speed", "-",
        "Back", "Home", "Apps", "Volume up", "Volume down", "Power"}},
      {"Android", "1.2.6", false, "",
       {"Legacy mode", "Map mode", beta, "-", "View Mode", "-", swap, wheel, buttons, "-", "Trackpad speed"}},
      // View-only: no relative mouse mode, the other toggles disabled.
      {"Linux", "1.4.8", true, "not json",
       {"Legacy mode", "Map mode", beta, "-", "View Mode", "Show my cursor", "-", swap, wheel, buttons, "-",
        "Trackpad speed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + c.version);
    ffi->ffiModel->pi.platform = c.platform;
    ffi->ffiModel->pi.version = c.version;
    ffi->ffiModel->viewOnly = c.viewOnly;
    core::scriptSync("main_supported_input_source", core::str(c.sources));
    // The mode is passed in as already read, so the entries can be built without waiting for the
    // core.
    const auto entries = ui::keyboardMenuEntries(ffi, QString("map"));
    EXPECT_EQ(texts(entries), c.want);
    // The mode read is the one checked; view-only disables the choices, never "Show my cursor".
    EXPECT_TRUE(*find(entries, "Map mode")->value);
    EXPECT_FALSE(*find(entries, "Legacy mode")->value);
    EXPECT_EQ(find(entries, "Legacy mode")->enabled, !c.viewOnly);
    EXPECT_EQ(find(entries, "Trackpad speed")->enabled, !c.viewOnly);
    EXPECT_EQ(find(entries, swap)->enabled, !c.viewOnly);
    EXPECT_EQ(find(entries, buttons)->enabled, !c.viewOnly);
    // Android rows have no such entry and find() gives null. In the Linux row the entry stays
    // enabled although the session is view-only.
    if (auto* cursor = find(entries, "Show my cursor")) {
      EXPECT_TRUE(cursor->enabled);
    }
  }
  EXPECT_FALSE(logs.empty());
  // This relies on the row with the undecodable sources being the last in the table, as only then
  // is its message the last one logged.
  EXPECT_NE(QString::fromStdString(logs.back()).indexOf("Failed to decode not json"), -1);
  // Before the mode was read, no mode entries (and no divider opens the
  // menu in their place); on Wayland only map.
  const QStringList unread = texts(ui::keyboardMenuEntries(ffi, std::nullopt));
  // The session is still the Linux, view-only one of the last row; only the mode is missing now.
  EXPECT_NE(unread.first(), "-");
  EXPECT_FALSE(unread.contains("Map mode"));
  EXPECT_FALSE(unread.contains("Legacy mode"));
  ffi->ffiModel->pi.platformAdditions["is_wayland"] = true;
  ffi->ffiModel->viewOnly = false;
  // The mode read is "legacy", yet on Wayland it is not offered: the menu opens with "Map mode"
  // and goes straight to the divider.
  EXPECT_EQ(texts(ui::keyboardMenuEntries(ffi, QString("legacy"))).mid(0, 2), (QStringList{"Map mode", "-"}));
}

TEST_F(SessionMenus, ChoosingAModeOrAToggleTellsTheCore) {
  core::scriptSync("session_is_keyboard_mode_supported", core::boolean(true));
  auto entries = ui::keyboardMenuEntries(ffi, QString("legacy"));
  find(entries, "Translate mode beta")->setter(true);
  settle();
  const auto sets = core::journalOf("session_set_keyboard_mode");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].args["value"], "translate");
  // The menu's toggles reach the core and their shortcuts are bound as the menu is built.
  EXPECT_TRUE(ffi->shortcutModel->hasAction("toggle_swap_left_right_mouse"));
  find(entries, "swap-left-right-mouse")->setter(true);
  settle();
  const auto toggled = core::journalOf("session_toggle_option");
  ASSERT_FALSE(toggled.empty());
  // The core is told the option's name and not the new state, because this call flips the option;
  // the true given to the setter does not appear in it.
  EXPECT_EQ(toggled.back().args["value"], "swap-left-right-mouse");
}

TEST_F(SessionMenus, ShowingMyCursorTurnsViewModeOnAndViewModeReadsBack) {
  ASSERT_FALSE(ffi->ffiModel->viewOnly);
  ASSERT_TRUE(bridge_test::run(ui::changeShowMyCursor(ffi, true)));
  EXPECT_TRUE(ffi->ffiModel->showMyCursor);
  EXPECT_TRUE(ffi->ffiModel->viewOnly);
  std::vector<std::string> toggled;
  for (const auto& e : core::journalOf("session_toggle_option")) toggled.push_back(e.args["value"]);
  // The order is part of the check: the cursor option is toggled first, and view mode follows
  // because it was off.
  EXPECT_EQ(toggled, (std::vector<std::string>{"show-my-cursor", "view-only"}));
  // View mode off again: the core's values are applied.
  ASSERT_TRUE(bridge_test::run(ui::changeViewMode(ffi, false)));
  EXPECT_FALSE(ffi->ffiModel->viewOnly);
  // Leaving view mode does not undo the cursor option. The two are tied together only when the
  // cursor is turned on.
  EXPECT_TRUE(ffi->ffiModel->showMyCursor);
}

TEST_F(SessionMenus, NoKeyboardPermissionNoKeyboardButton) {
  (*ffi->ffiModel->permissions)["keyboard"] = false;
  ui::KeyboardMenu denied(*engine, ffi, page.get());
  EXPECT_EQ(denied.button(), nullptr);
  EXPECT_TRUE(denied.isHidden());
  // A permission that is absent counts as granted; only an explicit false takes the button away.
  // Erasing the entry therefore brings it back.
  ffi->ffiModel->permissions->erase("keyboard");
  core::scriptAsync("session_get_keyboard_mode", {core::replyOk(core::str("map"))});
  ui::KeyboardMenu allowed(*engine, ffi, page.get());
  ASSERT_NE(allowed.button(), nullptr);
  EXPECT_EQ(allowed.button()->tooltipText(), "Keyboard Settings");
  // A press reads the mode, then the menu opens with it checked.
  allowed.button()->click();
  // The mode arrives as an asynchronous reply, so the menu cannot be open directly after the
  // press. The loop below keeps flushing the core until the reply is through and the menu appears.
  EXPECT_EQ(allowed.button()->openMenu(), nullptr);
  ASSERT_TRUE(bridge_test::waitUntil([&] {
    core::flush();
    return allowed.button()->openMenu() != nullptr;
  }));
  EXPECT_EQ(*allowed.modeRead(), "map");
  // Closed by hand, because the menu belongs to a button that is destroyed at the end of the test.
  allowed.button()->openMenu()->dismissAll();
}

// ---- in the toolbar ----

TEST_F(SessionMenus, ScreenshotsOfTheOpenKeyboardAndMonitorMenus) {
  core::scriptSync("session_is_keyboard_mode_supported", core::boolean(true));
  core::scriptSync("main_supported_input_source",
                   core::str(R"([["Input source 1","Input source 1"],["Input source 2","Input source 2"]])"));
  // Options, displays and scripted replies all come before makeToolbar(), so that the toolbar is
  // built with them.
  core::setStoredOption(core::Store::Local, "allow-monitor-switch-main-toolbar", "Y");
  displays(3, 1);
  makeToolbar();
  ASSERT_NE(toolbar->placedView(), nullptr);
  auto* keyboard = dynamic_cast<ui::KeyboardMenu*>(toolbar->buttonWidget(ui::ToolbarButton::keyboard));
  ASSERT_NE(keyboard, nullptr);
  keyboard->button()->click();
  ASSERT_TRUE(bridge_test::waitUntil([&] {
    core::flush();
    return keyboard->button()->openMenu() != nullptr;
  }));
  auto rows = keyboard->button()->openMenu()->items();
  ASSERT_FALSE(rows.empty());
  ASSERT_NE(rows[0]->findChild<QLabel*>(), nullptr);
  EXPECT_EQ(rows[0]->findChild<QLabel*>()->text(), "Legacy mode");  // nothing stored reads as legacy
  save("toolbar-keyboard-menu");
  keyboard->button()->openMenu()->dismissAll();
  // Lets the closing of the first menu finish before the second one is opened.
  QApplication::processEvents();
  auto* monitor = dynamic_cast<ui::MonitorMenu*>(toolbar->buttonWidget(ui::ToolbarButton::monitor));
  ASSERT_NE(monitor, nullptr);
  monitor->submenuButton()->click();
  ASSERT_NE(monitor->submenuButton()->openMenu(), nullptr);
  rows = monitor->submenuButton()->openMenu()->items();
  ASSERT_EQ(rows.size(), 3u);  // the buttons, a divider, the switch
  const auto buttons = monitorButtons(rows[0]);
  ASSERT_EQ(buttons.size(), 4u);
  EXPECT_EQ(buttons[1]->options().color, ui::toolbar_theme::kActive);
  save("toolbar-monitor-menu");
  // A click on a display closes the menu and switches to it.
  QTest::mouseClick(buttons[2], Qt::LeftButton);
  QApplication::processEvents();
  // The press may leave the monitor menu without a submenu button, so that is tested first. Either
  // way no menu may be open.
  EXPECT_EQ(monitor->submenuButton() ? monitor->submenuButton()->openMenu() : nullptr, nullptr);
  settle();
  EXPECT_EQ(lastSwitch(), std::vector<int>{2});
}

// On a side edge the monitor menu is turned: a quarter turn on the left,
// three on the right; the row's first display then tops or ends the column.
TEST_F(SessionMenus, TheMonitorMenuTurnsOnTheSideEdges) {
  // Stored before the toolbar is made, since the test docks it to the side edges.
  core::setStoredOption(core::Store::Local, "allow-multi-edge-toolbar-dock", "Y");
  displays(3, 1);
  makeToolbar();
  struct Case {
    ui::ToolbarEdge edge;
    int turns;
  };
  for (const Case c : {Case{ui::ToolbarEdge::left, 1}, Case{ui::ToolbarEdge::right, 3}, Case{ui::ToolbarEdge::top, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.edge));
    // The previous round ended in row mode, so each round first goes back to the single button
    // with its menu.
    core::setStoredOption(core::Store::UserDefault, "show_monitors_toolbar", "");
    toolbar->dockEdge.set(c.edge);
    QApplication::processEvents();
    auto* monitor = dynamic_cast<ui::MonitorMenu*>(toolbar->buttonWidget(ui::ToolbarButton::monitor));
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->quarterTurns(), c.turns);
    auto* map = dynamic_cast<ui::MonitorMapButton*>(monitor->submenuButton());
    ASSERT_NE(map, nullptr);
    // The upright size is the picture plus its margins on both sides. One or three quarter turns
    // swap width and height, while no turn leaves them as they are.
    const QSize upright(map->options().width + 2 * map->options().hMargin,
                        ui::toolbar_theme::kIconSize + 2 * map->options().vMargin);
    EXPECT_EQ(map->size(), c.turns ? upright.transposed() : upright);
    if (c.edge == ui::ToolbarEdge::left) {
      map->click();
      ASSERT_NE(map->openMenu(), nullptr);
      save("toolbar-monitor-menu-left");
      map->openMenu()->dismissAll();
    }
    // The row of buttons becomes a column, read from the top on the left and from the bottom on the right.
    core::setStoredOption(core::Store::UserDefault, "show_monitors_toolbar", "Y");
    // Storing the option does not rebuild the bar by itself here. Moving to another edge and back
    // makes the edge really change, so the monitor menu is made anew; for the top edge the detour
    // has to be the bottom one.
    toolbar->dockEdge.set(c.edge == ui::ToolbarEdge::top ? ui::ToolbarEdge::bottom : ui::ToolbarEdge::top);
    toolbar->dockEdge.set(c.edge);
    QApplication::processEvents();
    // The earlier pointer may belong to a widget that went away with the change of edge, so it is
    // looked up again.
    monitor = dynamic_cast<ui::MonitorMenu*>(toolbar->buttonWidget(ui::ToolbarButton::monitor));
    ASSERT_NE(monitor, nullptr);
    const auto b = monitor->buttons();
    ASSERT_EQ(b.size(), 4u);
    // A quarter turn takes left to right into top to bottom, and three turns take it into bottom
    // to top. Hence the first button is above the second on the left edge, below it on the right
    // and left of it on the top.
    if (c.turns == 1) { EXPECT_LT(b[0]->y(), b[1]->y()); }
    if (c.turns == 3) { EXPECT_GT(b[0]->y(), b[1]->y()); }
    if (c.turns == 0) { EXPECT_LT(b[0]->x(), b[1]->x()); }
    // Turned, the 36 x 44 button measures 44 x 36 and is wider than high, which must hold exactly
    // when there is a turn.
    EXPECT_EQ(b[0]->width() > b[0]->height(), c.turns != 0);  // 36 x 44 upright
    if (c.edge == ui::ToolbarEdge::right) save("toolbar-monitor-row-right");
  }
}

// ---- the session buttons ----

TEST(SessionButtonRules, TheRecordButtonShowsUnlessHiddenOrDenied) {
  struct Case {
    bool hidden, recording;
    std::optional<bool> permission;
    bool shown;
  };
  // Without an entry the permission counts as given, and only false denies it. A running recording
  // outweighs the denial, so it can still be stopped, but hidden outweighs everything, even a
  // running recording with permission.
  const Case cases[] = {{false, false, {}, true},    {false, false, true, true}, {false, false, false, false},
                        {false, true, false, true},  // a running recording keeps it
                        {true, true, true, false},   {true, false, {}, false}};
  for (const auto& c : cases) {
    ui::Permissions p;
    // The entry is written only when the row has one, because an absent permission and a false one
    // give different results.
    if (c.permission) p["recording"] = *c.permission;
    EXPECT_EQ(ui::showRecordButton(c.hidden, c.recording, p), c.shown) << c.hidden << c.recording;
  }
}

// The session buttons' pictures are our own drawings: each draws something.
TEST(SessionButtonRules, EveryButtonPictureDraws) {
  for (const char* asset : {"assets/screen.svg", "assets/display_switcher.svg", "assets/call_wait.svg",
                            "assets/voice_call.svg", "assets/keyboard_mouse.svg"}) {
    const QImage image = ui::toolbarIcon(asset, 32).toImage();
    // Counts the pixels that are more than about half opaque; each comparison adds 0 or 1.
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) drawn += qAlpha(image.pixel(x, y)) > 128;
    // The bound is 1024 / 8 = 128 pixels. A picture that fails to load or draws nothing stays at 0
    // and fails here.
    EXPECT_GT(drawn, 32 * 32 / 8) << asset;
  }
}

TEST_F(SessionMenus, TheRecordButtonFollowsTheRecordingState) {
  auto* w = ui::buildSessionButton(*engine, ffi, ui::ToolbarButton::record, page.get());
  auto* b = dynamic_cast<ui::SessionButton*>(w);
  ASSERT_NE(b, nullptr);
  auto* icon = dynamic_cast<ui::IconMenuButton*>(b->content());
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->tooltipText(), "Start session recording");
  EXPECT_EQ(icon->options().color, ui::toolbar_theme::kActive);
  icon->click();
  settle();
  // The press only asks the core to record. The button keeps its "Start" text until the recording
  // model is told of a new status.
  EXPECT_EQ(core::journalOf("session_record_screen").size(), 1u);
  // Only the core's report changes it.
  EXPECT_EQ(dynamic_cast<ui::IconMenuButton*>(b->content())->tooltipText(), "Start session recording");
  ffi->recordingModel->updateStatus(true);
  // The content is fetched again after each change of status, since the button may have been
  // replaced and the old pointer could dangle.
  icon = dynamic_cast<ui::IconMenuButton*>(b->content());
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->tooltipText(), "Stop session recording");
  EXPECT_EQ(icon->options().color, ui::kToolbarRed);
  // A peer denying recording hides it once the recording stops.
  (*ffi->ffiModel->permissions)["recording"] = false;
  ffi->recordingModel->updateStatus(false);
  EXPECT_EQ(b->content(), nullptr);
  EXPECT_TRUE(b->isHidden());
  delete w;
}

TEST_F(SessionMenus, VoiceCallButtonsByStatusAndTheSoundInputs) {
  // The reply is scripted before the call's menu is opened, as the menu waits for this list of
  // devices.
  core::scriptAsync("main_get_sound_inputs", {core::replyOk(core::arr({core::str("Microphone A"), core::str("Headset")}))});
  core::scriptSync("main_audio_support_loopback", core::boolean(true));
  auto* b = dynamic_cast<ui::SessionButton*>(
      ui::buildSessionButton(*engine, ffi, ui::ToolbarButton::voiceCall, page.get()));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->content(), nullptr);  // no call
  ffi->chatModel->onVoiceCallWaiting();
  auto* waiting = dynamic_cast<ui::IconMenuButton*>(b->content());
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(waiting->tooltipText(), "Waiting");
  EXPECT_EQ(waiting->options().color, ui::kToolbarRed);
  b->show();
  save("toolbar-call-waiting");
  waiting->click();
  settle();
  EXPECT_EQ(core::journalOf("session_close_voice_call").size(), 1u);
  ffi->chatModel->onVoiceCallStarted();
  // The content changes its type with the status: a plain button while waiting, where a press
  // closes the call, and a button with a menu once the call has started.
  auto* call = dynamic_cast<ui::IconSubmenuButton*>(b->content());
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->tooltipText(), "Voice call");
  save("toolbar-voice-call");
  call->click();
  ASSERT_TRUE(bridge_test::waitUntil([&] {
    core::flush();
    return call->openMenu() != nullptr;
  }));
  auto rows = call->openMenu()->items();
  // Two scripted devices plus System Sound, a divider and the stop entry make five rows, so index
  // 0 and index 4 below are the first and the last.
  ASSERT_EQ(rows.size(), 5u);  // System Sound, two devices, divider, stop
  EXPECT_EQ(rows[0]->findChild<QLabel*>()->text(), "System Sound");
  EXPECT_TRUE(rows[0]->findChild<QRadioButton*>()->isChecked());  // nothing chosen: the default
  EXPECT_EQ(rows[4]->findChild<QLabel*>()->text(), "Stop voice call");
  // Choosing System Sound sends the empty device name.
  QTest::mouseClick(rows[0], Qt::LeftButton);
  settle();
  const auto set = core::journalOf("set_voice_call_input_device");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].args["device"], "");
  ffi->chatModel->onVoiceCallClosed();
  EXPECT_EQ(b->content(), nullptr);
  delete b;
}

TEST_F(SessionMenus, MobileActionsForAndroidFollowTheOverlay) {
  EXPECT_EQ(dynamic_cast<ui::SessionButton*>(
                ui::buildSessionButton(*engine, ffi, ui::ToolbarButton::mobileActions, page.get()))
                ->content(),
            nullptr);  // Windows
  // The platform is changed first and a second button is built for it; the one made for Windows
  // stays empty.
  ffi->ffiModel->pi.platform = "Android";
  auto* b = dynamic_cast<ui::SessionButton*>(
      ui::buildSessionButton(*engine, ffi, ui::ToolbarButton::mobileActions, page.get()));
  auto* icon = dynamic_cast<ui::IconMenuButton*>(b->content());
  ASSERT_NE(icon, nullptr);
  // The overlay's state is read and not assumed, and everything after the press is compared with
  // its opposite. The colour, the visible state and the stored "Y" or "N" must all flip together.
  const bool before = ffi->dialogManager().mobileActionsOverlayVisible();
  EXPECT_EQ(icon->options().color, before ? ui::toolbar_theme::kActive : ui::toolbar_theme::kInactive);
  icon->click();
  settle();
  EXPECT_NE(ffi->dialogManager().mobileActionsOverlayVisible(), before);
  EXPECT_EQ(dynamic_cast<ui::IconMenuButton*>(b->content())->options().color,
            before ? ui::toolbar_theme::kInactive : ui::toolbar_theme::kActive);
  EXPECT_EQ(core::storedOption(core::Store::LocalUi, "showMobileActions"), before ? "N" : "Y");
}

// The close button of a real toolbar is painted red: most of its face is
// the red of the toolbar's warnings.
TEST_F(SessionMenus, TheCloseButtonIsRed) {
  makeToolbar();
  auto* b = dynamic_cast<ui::IconMenuButton*>(toolbar->buttonWidget(ui::ToolbarButton::close));
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(b->isVisible());
  EXPECT_EQ(b->tooltipText(), "Close");
  const QImage face = b->grab().toImage();
  const QColor red(ui::kToolbarRed);
  int reds = 0, others = 0;
  for (int y = 0; y < face.height(); ++y)
    for (int x = 0; x < face.width(); ++x) {
      const QColor c = face.pixelColor(x, y);
      // The differences of the three channels are added up, so a pixel off by 10, 10 and 9 still
      // counts as red with 29. This leaves room for blended edges.
      const bool isRed = std::abs(c.red() - red.red()) + std::abs(c.green() - red.green()) +
                             std::abs(c.blue() - red.blue()) < 30;
      (isRed ? reds : others)++;
    }
  // The bound is a third of the whole face, since the icon and the corners are not red.
  EXPECT_GT(reds, face.width() * face.height() / 3) << reds << " red of " << reds + others;
  // Another button of the bar is not.
  const QImage display = toolbar->buttonWidget(ui::ToolbarButton::display)->grab().toImage();
  // Compares one pixel, the centre of another button, and asks only that it is not exactly this
  // red.
  EXPECT_NE(display.pixelColor(display.rect().center()), red);
}

// A voice call's controls join the bar during the call: the bar grows with
// them and the displays' map keeps the width of both displays.
TEST_F(SessionMenus, DuringAVoiceCallTheMapKeepsEveryDisplay) {
  displays(2, 0);
  // The page is made wide before the toolbar is built, so that the bar has room to grow when the
  // call's controls join it.
  page->resize(1600, 400);
  makeToolbar();
  auto* monitor = dynamic_cast<ui::MonitorMenu*>(toolbar->buttonWidget(ui::ToolbarButton::monitor));
  ASSERT_NE(monitor, nullptr);
  auto* map = dynamic_cast<ui::MonitorMapButton*>(monitor->submenuButton());
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->map().boxes.size(), 2u);
  // The size hint is taken before the call as the map's full width. If the bar squeezed its
  // buttons to make room, the later width would fall below it.
  const int full = map->sizeHint().width();
  EXPECT_EQ(map->width(), full);
  const int before = toolbar->toolbarBar()->width();
  ffi->chatModel->onVoiceCallWaiting();
  ffi->chatModel->onVoiceCallStarted();
  // The bar is laid out again through events, so the loop runs them until it is wider than before.
  // toolbarBar() is asked anew each time and tested for null, in case the bar is being replaced.
  ASSERT_TRUE(bridge_test::waitUntil([&] {
    QApplication::processEvents();
    return toolbar->toolbarBar() && toolbar->toolbarBar()->width() > before;
  })) << toolbar->toolbarBar()->width();
  // Looked up again, as the pointers from before the call may belong to widgets that are gone.
  monitor = dynamic_cast<ui::MonitorMenu*>(toolbar->buttonWidget(ui::ToolbarButton::monitor));
  map = dynamic_cast<ui::MonitorMapButton*>(monitor->submenuButton());
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->width(), full);
  // The second display's box is painted inside the button.
  EXPECT_LE(map->map().boxes[1].right(), map->width());
}

}  // namespace

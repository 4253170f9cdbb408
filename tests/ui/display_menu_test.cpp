// The toolbar's Display menu against the stand-in core: the custom scale
// (mapping, snap, nudges, the debounced store on a virtual clock), the view
// styles, the shortcut registration of its radio and check items, and the
// menu opened over a real toolbar on the offscreen platform.
#include <cmath>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "base/engine.h"
#include "base/native_model.h"
#include "bridge_test_support.h"
#include "common/session_page_state.h"
#include "common/widgets/toolbar.h"
#include "common/widgets/value_thumb_slider.h"
#include "desktop/widgets/custom_scale_controls.h"
#include "desktop/widgets/popup_menu.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/toolbar_control_menu.h"
#include "desktop/widgets/toolbar_display_menu.h"
#include "desktop/widgets/toolbar_display_menu_button.h"
#include "models/model.h"
#include "models/shortcut_model.h"
#include "models/toolbar_state.h"
#include "session_window_fixture.h"
#include "stand_in_core.h"

namespace core = stand_in::core;

namespace {

class DisplayMenu : public session_fixture::StandInSession {
 protected:
  DisplayMenu() : StandInSession(true) {}
  void SetUp() override {
    StandInSession::SetUp();
    settle();
  }
  void TearDown() override {
    toolbar = nullptr;
    StandInSession::TearDown();
  }
  void beforeEngineGoes() override { state.reset(); }
  void trigger(const char* key) {
    bridge_test::run(ffi->shortcutModel->onTriggered(key));
    settle();
  }
  // What a task gives once it finished (the core answering meanwhile).
  template <class T>
  T await(QCoro::Task<T> task) {
    std::optional<T> out;
    auto store = [](QCoro::Task<T> t, std::optional<T>* into) -> QCoro::Task<> { *into = co_await t; };
    auto storing = store(std::move(task), &out);
    EXPECT_TRUE(bridge_test::waitUntil([&] {
      core::flush();
      clock->advance(0);
      return storing.isReady();
    }));
    return out.value_or(T{});
  }
  bool bound(const char* key) const { return ffi->shortcutModel->hasAction(key); }
  // The session's view style as the core keeps it; set through the bridge.
  std::string viewStyle() {
    return await(bridgeStyle()).value_or("");
  }
  QCoro::Task<std::optional<std::string>> bridgeStyle() {
    auto reading = engine->platformFFI().ffiBind().sessionGetViewStyle(ffi->sessionId);
    co_return co_await reading;
  }
  void setViewStyle(const char* style) { core::setStoredOption(core::Store::UserDefault, "view_style", style); }
  std::vector<std::string> storedPercents() const {
    std::vector<std::string> out;
    for (const auto& call : core::journalOf("session_set_ui_option"))
      if (call.args["k"] == "custom_scale_percent") out.push_back(call.args["v"].get<std::string>());
    return out;
  }
  void makeToolbar() {
    state = std::make_unique<ui::ToolbarState>(engine->platformFFI().ffiBind());
    ui::RemoteToolbarHost h{.peerId = "123", .ffi = ffi, .toolbarState = state.get()};
    h.registerEnterLeave = [](quintptr, std::function<void(bool)>) {};
    h.removeEnterLeave = [](quintptr) {};
    ffi->ffiModel->pi.isSet.set(true);
    toolbar = new ui::RemoteToolbar(*engine, std::move(h), page.get());
    settle();
    QApplication::processEvents();
  }
  // Clicks the button and waits until its menu is open: the sections are
  // built one after another from the core's answers, however many rounds
  // that takes.
  ui::PopupMenu* clickOpen(ui::DisplayMenu* button) {
    button->click();
    bridge_test::waitUntil([&] {
      settle();
      return button->openMenu() != nullptr;
    });
    return button->openMenu();
  }
  ui::DisplayMenu* displayButton() const {
    return toolbar ? dynamic_cast<ui::DisplayMenu*>(toolbar->buttonWidget(ui::ToolbarButton::display)) : nullptr;
  }
  static QStringList texts(const ui::PopupMenu& menu) {
    QStringList out;
    for (const auto& e : menu.entries())
      out << (e.kind == ui::MenuEntry::Kind::divider  ? "-"
              : e.kind == ui::MenuEntry::Kind::widget ? "[controls]"
                                                      : e.text.trimmed());
    return out;
  }
  void clickRow(ui::PopupMenu& menu, const QString& text) {
    for (size_t i = 0; i < menu.entries().size(); ++i)
      if (menu.entries()[i].text.trimmed() == text) {
        QTest::mouseClick(menu.items()[i], Qt::LeftButton);
        settle();
        QApplication::processEvents();
        settle();
        return;
      }
    ADD_FAILURE() << "no entry " << text.toStdString();
  }
  std::unique_ptr<ui::ToolbarState> state;
  ui::RemoteToolbar* toolbar = nullptr;
};

using Scale = ui::CustomScaleControls;

// ---- the custom scale ----

TEST(CustomScaleMapping, SliderPositionsAndPercents) {
  struct Case {
    double position;
    int percent;
  };
  const double third = 1.0 / 3.0;
  const Case cases[] = {{0, 5},       {-0.2, 5},          {third - 0.006, 100}, {third + 0.006, 100},
                        {third, 100}, {0.5, 325},         {1, 1000},            {1.5, 1000},
                        {0.1, 34},    {third - 0.01, 97}, {0.9, 865}};
  for (const auto& c : cases)
    EXPECT_EQ(Scale::mapPosToPercent(Scale::snapNormalizedPos(c.position)), c.percent) << c.position;
  EXPECT_EQ(Scale::snapNormalizedPos(third + 0.006), third);
  EXPECT_EQ(Scale::snapNormalizedPos(third + 0.0061), third + 0.0061);
  EXPECT_EQ(Scale::snapNormalizedPos(-0.1), 0);
  EXPECT_EQ(Scale::snapNormalizedPos(1.1), 1);
  EXPECT_NEAR(Scale::mapPercentToPos(50), 45.0 / 95 / 3, 1e-12);
  EXPECT_NEAR(Scale::mapPercentToPos(50), 0.158, 0.001);
  EXPECT_EQ(Scale::mapPercentToPos(100), third);
  EXPECT_EQ(Scale::mapPercentToPos(2000), 1);
  EXPECT_EQ(Scale::mapPercentToPos(1), 0);
  // Every percent survives the way through its position.
  for (int p = 5; p <= 1000; ++p) ASSERT_EQ(Scale::mapPosToPercent(Scale::mapPercentToPos(p)), p);
}

TEST_F(DisplayMenu, NudgesStopAtTheBoundsAndTheSnapZoneAt100ChangesNothing) {
  std::vector<int> changes;
  Scale controls(ffi, [&changes](int p) { changes.push_back(p); }, {});
  controls.onSliderChanged(1.0);
  controls.nudgeScale(1);
  EXPECT_EQ(controls.scaleValue(), 1000);
  EXPECT_EQ(controls.sliderPosition(), 1);
  controls.onSliderChanged(0.0);
  controls.nudgeScale(-1);
  EXPECT_EQ(controls.scaleValue(), 5);
  controls.nudgeScale(1);
  EXPECT_EQ(controls.scaleValue(), 6);
  EXPECT_NEAR(controls.sliderPosition(), 1.0 / 95 / 3, 1e-12);
  EXPECT_EQ(changes, (std::vector<int>{1000, 1000, 5, 5, 6}));
  // Inside the snap zone while at 100 % nothing happens at all.
  controls.onSliderChanged(1.0 / 3.0);
  changes.clear();
  controls.onSliderChanged(1.0 / 3.0 + 0.004);
  controls.onSliderChanged(1.0 / 3.0 - 0.005);
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(controls.scaleValue(), 100);
}

TEST_F(DisplayMenu, OnlyThePercentStillFor300msIsStoredAndTheStyleBecomesCustom) {
  setViewStyle("adaptive");
  ui::CustomScaleMenuControls row(ffi, {});
  settle();
  EXPECT_EQ(row.controls().scaleValue(), 100);  // nothing stored yet
  // Quick moves: the knob follows at once, nothing reaches the core.
  for (int step : {500, 600, 700}) {
    row.slider()->setValue(step);
    clock->advance(100);
    settle();
  }
  const int last = Scale::mapPosToPercent(700.0 / Scale::kSliderDivisions);
  EXPECT_EQ(row.controls().scaleValue(), last);
  EXPECT_EQ(row.slider()->thumbText(), QString::number(last) + "%");
  clock->advance(199);
  settle();
  EXPECT_TRUE(storedPercents().empty());
  clock->advance(1);
  settle();
  EXPECT_EQ(storedPercents(), std::vector<std::string>{std::to_string(last)});
  EXPECT_EQ(viewStyle(), "custom");
  EXPECT_DOUBLE_EQ(ffi->canvasModel->scale * ffi->canvasModel->devicePixelRatio, last / 100.0);
  // A row made again shows the stored percent.
  ui::CustomScaleMenuControls again(ffi, {});
  settle();
  EXPECT_EQ(again.controls().scaleValue(), last);
  EXPECT_EQ(again.slider()->value(), 700);
  // Closing the row drops a percent still waiting.
  {
    ui::CustomScaleMenuControls closing(ffi, {});
    settle();
    closing.increaseButton()->click();
  }
  clock->advance(1000);
  settle();
  EXPECT_EQ(storedPercents().size(), 1u);
}

// ---- the menu over a real toolbar ----

// What the other sections show for this session: the scroll styles (with
// scale original or custom), then image quality, codec, the cursor entries
// and the display toggles.
const QStringList kScrollStyles = {"ScrollAuto", "Scrollbar", "ScrollEdge", "-"};
const QStringList kBelowTheStyles = {"Image Quality", "Codec", "-", "Show remote cursor", "Zoom cursor", "-",
                                     "Show quality monitor", "Mute", "Disable clipboard", "Lock after session end"};

TEST_F(DisplayMenu, ScaleCustomKeepsTheMenuOpenWithTheControlsAndScaleOriginalClosesIt) {
  setViewStyle("adaptive");
  makeToolbar();
  auto* button = displayButton();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->tooltipText(), "Display Settings");
  ASSERT_NE(clickOpen(button), nullptr);
  EXPECT_EQ(texts(*button->openMenu()),
            (QStringList{"Scale original", "Scale adaptive", "Scale custom", "-"} + kBelowTheStyles));
  clickRow(*button->openMenu(), "Scale custom");
  ASSERT_NE(button->openMenu(), nullptr) << "the menu stays open";
  EXPECT_EQ(viewStyle(), "custom");
  EXPECT_EQ(texts(*button->openMenu()),
            (QStringList{"Scale original", "Scale adaptive", "Scale custom", "[controls]", "-"} + kScrollStyles +
             kBelowTheStyles));
  auto* controls =
      dynamic_cast<ui::CustomScaleMenuControls*>(button->openMenu()->findChild<QWidget*>("customScaleControls"));
  ASSERT_NE(controls, nullptr);
  EXPECT_TRUE(controls->isVisible());
  // They grow in, and the menu around them.
  ASSERT_TRUE(bridge_test::waitUntil([&] { return controls->maximumHeight() == QWIDGETSIZE_MAX; }));
  ui::PopupMenu* menu = button->openMenu();
  EXPECT_TRUE(menu->rect().contains(QRect(controls->mapTo(menu, QPoint(0, 0)), controls->size())));
  // The grown menu fits inside the window: its last row shows whole.
  QWidget* last = menu->items().back();
  const QRect lastRow(last->mapTo(menu->parentWidget(), QPoint(0, 0)), last->size());
  EXPECT_TRUE(menu->parentWidget()->rect().contains(lastRow))
      << lastRow.y() << "+" << lastRow.height() << " in " << menu->parentWidget()->height();
  EXPECT_GE(controls->width(), 200);
  EXPECT_EQ(controls->slider()->thumbText(), "100%");
  controls->increaseButton()->click();
  EXPECT_EQ(controls->slider()->thumbText(), "101%");
  save("display-menu-custom-scale");
  clickRow(*button->openMenu(), "Scale original");
  EXPECT_EQ(button->openMenu(), nullptr);
  EXPECT_EQ(viewStyle(), "original");
}


// ---- shortcut registration ----

TEST_F(DisplayMenu, RadioItemsBindTheirValueAndUnboundKeysGo) {
  std::vector<QString> chosen;
  auto choose = [&chosen](std::optional<QString> v) { chosen.push_back(v.value_or("none")); };
  ffi->shortcutModel->setAction("codec_vp8", [] {});  // an earlier build's: VP8 is gone now
  const std::vector<QString> all = {"codec_auto", "codec_vp8", "codec_vp9", "codec_h264"};
  const std::vector<ui::TRadioMenu<QString>> items = {
      {.child = "Auto", .value = "auto", .groupValue = "vp9", .onChanged = choose, .actionId = QString("codec_auto")},
      {.child = "VP9", .value = "vp9", .groupValue = "vp9", .onChanged = choose, .actionId = QString("codec_vp9")},
      {.child = "H264", .value = "h264", .groupValue = "vp9", .onChanged = nullptr,
       .actionId = QString("codec_h264")},
      {.child = "Keyless", .value = "x", .groupValue = "vp9", .onChanged = choose},
  };
  ffi->shortcutModel->setAction("codec_h264", [] {});
  const auto back = ui::registerRadioMenuShortcuts(*ffi, items, all);
  ASSERT_EQ(back.size(), items.size());
  EXPECT_TRUE(bound("codec_auto"));
  EXPECT_TRUE(bound("codec_vp9"));
  EXPECT_FALSE(bound("codec_vp8"));
  EXPECT_FALSE(bound("codec_h264"));  // no handler: no shortcut
  // A radio shortcut selects its own value, however often it is pressed.
  trigger("codec_vp9");
  trigger("codec_vp9");
  trigger("codec_auto");
  EXPECT_EQ(chosen, (std::vector<QString>{"vp9", "vp9", "auto"}));
}

TEST_F(DisplayMenu, CheckItemsFlipTheValueTheyWereBuiltWith) {
  std::vector<bool> changes;
  auto change = [&changes](std::optional<bool> v) { changes.push_back(v.value_or(false)); };
  const std::vector<QString> all = {"toggle_mute", "toggle_true_color", "toggle_quality_monitor"};
  ffi->shortcutModel->setAction("toggle_quality_monitor", [] {});
  const std::vector<ui::TToggleMenu> items = {
      {.child = "Mute", .value = false, .onChanged = change, .actionId = QString("toggle_mute")},
      {.child = "True color", .value = true, .onChanged = change, .actionId = QString("toggle_true_color")},
  };
  ui::registerToggleMenuShortcuts(*ffi, items, all);
  EXPECT_FALSE(bound("toggle_quality_monitor"));
  trigger("toggle_mute");
  trigger("toggle_true_color");
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
  // A closed session keeps no shortcut.
  ffi->closed = true;
  ffi->shortcutModel->clear();
  ui::registerToggleMenuShortcuts(*ffi, items, all);
  EXPECT_EQ(ffi->shortcutModel->size(), 0u);
  ffi->closed = false;
}

TEST_F(DisplayMenu, ARebuildAskedJustBeforeTheMenuClosedChangesNothing) {
  setViewStyle("original");
  makeToolbar();
  auto* button = displayButton();
  ASSERT_NE(button, nullptr);
  QPointer<ui::PopupMenu> menu = clickOpen(button);
  ASSERT_TRUE(menu);
  const auto& entries = menu->entries();
  const auto custom = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.text == "Scale custom"; });
  ASSERT_NE(custom, entries.end());
  QTest::mouseClick(menu->items()[custom - entries.begin()], Qt::LeftButton);
  menu->dismissAll();
  settle();
  QApplication::processEvents();
  settle();
  EXPECT_FALSE(menu);
  EXPECT_EQ(button->openMenu(), nullptr);
  EXPECT_EQ(viewStyle(), "custom");
  // Opened again it shows the controls at once.
  ASSERT_NE(clickOpen(button), nullptr);
  EXPECT_EQ(texts(*button->openMenu()),
            (QStringList{"Scale original", "Scale adaptive", "Scale custom", "[controls]", "-"} + kScrollStyles +
             kBelowTheStyles));
  // Already there: they do not grow in.
  auto* controls = button->openMenu()->findChild<QWidget*>("customScaleControls");
  ASSERT_NE(controls, nullptr);
  EXPECT_EQ(controls->maximumHeight(), QWIDGETSIZE_MAX);
}

// ---- the toolbar's shortcut groups ----

TEST_F(DisplayMenu, ToolbarShortcutsAreRebuiltBeforeEachRunAndAClosedPageLeavesNone) {
  ffi->ffiModel->pi.platform = "Linux";
  ffi->ffiModel->pi.version = "1.4.0";
  setViewStyle("original");
  auto shown = std::make_unique<QWidget>();
  ui::registerToolbarShortcuts(shown.get(), "123", ffi);
  settle();
  // Each builder ran once: the actions exist before any menu opened.
  for (const char* key : {"view_mode_original", "view_mode_adaptive", "view_mode_custom", "toggle_swap_ctrl_cmd",
                          "toggle_swap_left_right_mouse"})
    EXPECT_TRUE(bound(key)) << key;
  // A stale action is rebuilt from the session's state before it runs.
  bool stale = false;
  ffi->shortcutModel->setAction("view_mode_adaptive", [&stale] { stale = true; });
  trigger("view_mode_adaptive");
  trigger("view_mode_adaptive");
  EXPECT_FALSE(stale);
  EXPECT_EQ(viewStyle(), "adaptive");
  EXPECT_EQ(core::journalOf("session_set_view_style").size(), 2u);
  // The Control menu's group comes back through its builder...
  ffi->shortcutModel->removeAction("insert_lock");
  trigger("insert_lock");
  EXPECT_EQ(core::journalOf("session_lock_screen").size(), 1u);
  // ...which never binds "reset_canvas".
  trigger("reset_canvas");
  EXPECT_NE(std::find(logs.begin(), logs.end(), "shortcut_triggered: no handler for reset_canvas"), logs.end());
  // A toggle disabled since the last build loses its shortcut.
  ffi->ffiModel->viewOnly = true;
  const auto toggles = core::journalOf("session_toggle_option").size();
  trigger("toggle_swap_left_right_mouse");
  EXPECT_EQ(core::journalOf("session_toggle_option").size(), toggles);
  ffi->ffiModel->viewOnly = false;

  // Once the page is gone, a key of any group runs nothing and clears all.
  shown.reset();
  for (const char* key : {"refresh", "toggle_swap_ctrl_cmd", "toggle_zoom_cursor", "toggle_mute", "view_mode_custom",
                          "image_quality_low", "codec_vp9"}) {
    SCOPED_TRACE(key);
    bool ran = false;
    ffi->shortcutModel->setAction(key, [&ran] { ran = true; });
    trigger(key);
    EXPECT_FALSE(ran);
    EXPECT_EQ(ffi->shortcutModel->size(), 0u);
    ui::registerToolbarShortcuts(nullptr, "123", ffi);  // the refreshers again, for the next key
    settle();
  }
  EXPECT_EQ(core::journalOf("session_set_view_style").size(), 2u);
}

// The mute shortcut, through the toolbar's own shortcut set: rebuilt from
// the session's current value before each run, it mutes, then unmutes.
TEST_F(DisplayMenu, TheMuteShortcutMutesThenUnmutes) {
  ffi->ffiModel->pi.platform = "Linux";
  ffi->ffiModel->pi.version = "1.4.0";
  auto shown = std::make_unique<QWidget>();
  ui::registerToolbarShortcuts(shown.get(), "123", ffi);
  settle();
  auto& bind = engine->platformFFI().ffiBind();
  ASSERT_FALSE(bind.sessionGetToggleOptionSync(ffi->sessionId, "disable-audio"));
  trigger("toggle_mute");
  EXPECT_TRUE(bind.sessionGetToggleOptionSync(ffi->sessionId, "disable-audio"));
  trigger("toggle_mute");
  EXPECT_FALSE(bind.sessionGetToggleOptionSync(ffi->sessionId, "disable-audio"));
  size_t mutes = 0;
  for (const auto& call : core::journalOf("session_toggle_option"))
    if (call.args["value"] == "disable-audio") ++mutes;
  EXPECT_EQ(mutes, 2u);
}

// A toolbar built again (its Control button made anew) keeps the page's
// own refresher for the Control keys: once the page is gone they clear all.
TEST_F(DisplayMenu, AToolbarRebuildKeepsThePagesControlRefresher) {
  ffi->ffiModel->pi.platform = "Linux";
  ffi->ffiModel->pi.version = "1.4.0";
  auto shown = std::make_unique<QWidget>();
  ui::registerToolbarShortcuts(shown.get(), "123", ffi);
  settle();
  QWidget bar;
  delete ui::makeControlMenu(*engine, ffi, "123", &bar);
  shown.reset();
  const auto refreshes = core::journalOf("session_refresh").size();
  trigger("refresh");
  settle();
  EXPECT_EQ(core::journalOf("session_refresh").size(), refreshes);
  EXPECT_EQ(ffi->shortcutModel->size(), 0u);
}

// ---- the menu's composition ----

TEST_F(DisplayMenu, SectionsComeInOrderWithTheirGatesAndAFailingOneShowsNothing) {
  auto section = [](QString text) {
    return [text](std::shared_ptr<ui::DisplayMenuContext>) -> ui::DisplayMenuSection {
      std::vector<ui::MenuEntry> out{ui::MenuEntry::button(text, [] {})};
      co_return out;
    };
  };
  auto broken = [](std::shared_ptr<ui::DisplayMenuContext>) -> ui::DisplayMenuSection {
    throw std::runtime_error("section broke");
    co_return std::vector<ui::MenuEntry>{};
  };
  const std::vector<ui::DisplayMenuSectionRow> rows = {
      {section("all")}, {section("desktop"), true}, {broken}, {section("last")}, {section("desktop too"), true}};
  struct Case {
    ui::ConnType type;
    QStringList want;
  };
  for (const auto& c : {Case{ui::ConnType::defaultConn, {"all", "desktop", "last", "desktop too"}},
                        Case{ui::ConnType::viewCamera, {"all", "last"}}}) {
    ffi->connType = c.type;
    auto ctx = std::make_shared<ui::DisplayMenuContext>();
    ctx->engine = engine.get();
    ctx->ffi = ffi;
    logs.clear();
    QStringList got;
    for (const auto& e : await(ui::composeDisplayMenu(ctx, rows))) got << e.text;
    EXPECT_EQ(got, c.want);
    EXPECT_NE(std::find(logs.begin(), logs.end(), "section broke"), logs.end());
  }
  ffi->connType = ui::ConnType::defaultConn;
}

}  // namespace

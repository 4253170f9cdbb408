// The keyboard-shortcut settings as the user meets them, in the stand-in
// host's main window over the stand-in core: the General tab's card and its
// configure row, the page with its rows, the recording dialog fed real key
// events (conflicts and Replace, the must-include-modifiers and refused-key
// texts, Escape), clearing and reset to defaults. With QEXA_SCREENSHOT_DIR
// set, the page and the dialog are written there in both themes.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/window_state.h"
#include "bridge_test_support.h"
#include "common/theme.h"
#include "common/widgets/dialog.h"
#include "common/widgets/keyboard_shortcuts/keyboard_shortcuts.h"
#include "common/window_shell.h"
#include "desktop/pages/desktop_keyboard_shortcuts_page.h"
#include "desktop/pages/desktop_setting_page.h"
#include "desktop/pages/desktop_tab_page.h"
#include "host.h"
#include "main.h"
#include "painted_colours.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;
using namespace ui;
using namespace ui::common;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kDefaults =
    R"([{"action":"toggle_fullscreen","mods":["primary","shift"],"key":"f"},)"
    R"({"action":"send_ctrl_alt_del","mods":["primary","alt"],"key":"delete"},)"
    R"({"action":"switch_display_next","mods":["primary","alt"],"key":"arrow_right"}])";

class ShortcutPage : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    core::scriptSync("main_get_displays", core::str(R"([{"x":0,"y":0,"w":1920,"h":1080}])"));
    core::scriptSync("main_get_default_keyboard_shortcuts", core::str(kDefaults));
    host = std::make_unique<stand_in::Host>(stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine});
    host->createMain({});
    ASSERT_TRUE(bridge_test::run(host->start(0)));
    window()->resize(1000, 760);
  }
  void TearDown() override {
    engine().ui().dialogManager().dismissAll();
    engine().ui().tabs().closeBy("Settings");
    for (int i = 0; i < 3; ++i) {
      core::flush();
      waitUntil([] { return false; }, 30);
    }
    host.reset();
    core::reset();
  }
  AppEngine& engine() { return *dynamic_cast<AppEngine*>(host->engine(0)); }
  QWidget* window() { return engine().shell().window(); }
  DesktopSettingPage* settings() {
    return dynamic_cast<DesktopSettingPage*>(engine().shell().mainTabPage()->tabView()->pageView()->currentWidget());
  }
  QWidget* general() {
    DesktopSettingPage::switch2page(engine(), SettingsTabKey::general);
    QApplication::processEvents();
    return settings() ? settings()->page(SettingsTabKey::general) : nullptr;
  }
  template <class T = QWidget>
  T* find(const QString& name) {
    QApplication::processEvents();
    return window()->findChild<T*>(name);
  }
  QWidget* dialog() {
    QApplication::processEvents();
    auto& dm = engine().ui().dialogManager();
    return dm.tags().empty() ? nullptr : dm.dialogWidget(dm.tags().back());
  }
  RecordingDialog* recording() {
    auto* d = dialog();
    return d ? dynamic_cast<RecordingDialog*>(d->findChild<QWidget*>("shortcut-recording")) : nullptr;
  }
  QPushButton* dialogButton(const QString& text) {
    auto* d = dialog();
    if (!d) return nullptr;
    for (auto* b : d->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  Json stored() { return Json::parse(core::storedOption(core::Store::Local, "keyboard-shortcuts").value_or("{}")); }
  bool storedChanges(const std::function<bool(const Json&)>& pred) {
    return waitUntil([&] {
      core::flush();
      return pred(stored());
    });
  }
  // Opens the page from the General tab's row, shortcuts enabled.
  DesktopKeyboardShortcutsPage* openPage() {
    if (!find("keyboard-shortcuts-card") && !general()) return nullptr;
    auto* enable = find<QWidget>("option-keyboard-shortcuts");
    if (!enable) return nullptr;
    if (!enable->findChild<QCheckBox*>()->isChecked()) {
      QTest::mouseClick(enable, Qt::LeftButton);
    }
    QWidget* row = nullptr;
    auto shown = [&] {
      core::flush();
      row = find<QWidget>("shortcuts-configure-row");
      return row && row->isVisible();
    };
    if (!waitUntil(shown)) return nullptr;
    QTest::qWait(20);  // the tab's rebuild after the write settles
    if (!shown()) return nullptr;
    QTest::mouseClick(row, Qt::LeftButton);
    return find<DesktopKeyboardShortcutsPage>("keyboard-shortcuts-page");
  }
  QString binding(const char* action) {
    auto* l = find<QLabel>(QString("shortcut-binding-") + action);
    return l ? l->text() : QString("(no row)");
  }
  void press(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyPress(w, key, mods);
    QTest::keyRelease(w, key, mods);
  }
  void shot(const QString& name) {
    const QByteArray dir = qgetenv("QEXA_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(QString::fromUtf8(dir));
    QApplication::processEvents();
    QTest::qWait(30);
    window()->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
  }

  std::unique_ptr<stand_in::Host> host;
};

TEST_F(ShortcutPage, TheCardEnablesSeedsAndOpensThePage) {
  ASSERT_NE(general(), nullptr);
  ASSERT_NE(find("keyboard-shortcuts-card"), nullptr);
  EXPECT_EQ(find("shortcuts-configure-row"), nullptr);  // only while enabled
  auto* page = openPage();
  ASSERT_NE(page, nullptr);
  page->hide();  // the card under it, for the screenshot
  auto* card = find("keyboard-shortcuts-card");
  for (QWidget* w = card; w; w = w->parentWidget())
    if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
      scroll->ensureWidgetVisible(card);
      break;
    }
  shot("shortcuts-card-light");
  page->show();
  EXPECT_EQ(stored()["enabled"], true);
  EXPECT_EQ(stored()["bindings"].size(), 2u);  // Ctrl+Alt+Del is not seeded here
  EXPECT_NE(find("option-keyboard-shortcuts-pass-through"), nullptr);
  EXPECT_EQ(binding("toggle_fullscreen"), "Cmd+Shift+F");
  EXPECT_EQ(binding("send_ctrl_alt_del"), QString::fromUtf8("\u2014"));
  EXPECT_EQ(find("shortcut-row-reset_canvas"), nullptr);
  EXPECT_EQ(find("shortcut-clear-send_ctrl_alt_del"), nullptr);
  ASSERT_NE(find("shortcut-clear-toggle_fullscreen"), nullptr);

  // Clearing removes every binding of the action.
  QTest::mouseClick(find<QPushButton>("shortcut-clear-toggle_fullscreen"), Qt::LeftButton);
  ASSERT_TRUE(storedChanges([](const Json& j) { return j["bindings"].size() == 1; }));
  ASSERT_TRUE(waitUntil([&] { return binding("toggle_fullscreen") == QString::fromUtf8("\u2014"); }));

  // Disabled, the page shows the description alone.
  core::setStoredOption(core::Store::Local, "keyboard-shortcuts", R"({"enabled":false,"bindings":[]})");
  page->body()->rebuild();
  EXPECT_EQ(find("shortcut-row-toggle_fullscreen"), nullptr);
  EXPECT_NE(find("shortcut-page-description"), nullptr);
  QTest::mouseClick(find<QPushButton>("keyboard-shortcuts-back"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return find("keyboard-shortcuts-page") == nullptr; }));
}

TEST_F(ShortcutPage, RecordingShowsConflictsAndReplaceMovesTheCombination) {
  core::setStoredOption(core::Store::Local, "keyboard-shortcuts",
                        R"({"enabled":true,"pass_through":false,"x":1,"bindings":[)"
                        R"({"action":"refresh","mods":["primary","shift"],"key":"f"},)"
                        R"({"action":"screenshot","mods":["primary","shift","alt"],"key":"s"},)"
                        R"({"action":"toggle_mute","mods":["hyper"],"key":"m"}]})");
  ASSERT_NE(openPage(), nullptr);
  QTest::mouseClick(find<QPushButton>("shortcut-edit-toggle_fullscreen"), Qt::LeftButton);
  auto* rec = recording();
  ASSERT_NE(rec, nullptr);
  auto* save = find<QPushButton>("shortcut-recording-save");
  ASSERT_NE(save, nullptr);
  EXPECT_FALSE(save->isEnabled());

  // Command and Shift alone: shown, the tip below, nothing to save.
  QTest::keyPress(rec, Qt::Key_Shift, Qt::MetaModifier);
  EXPECT_EQ(rec->comboText(), "Cmd+Shift");
  EXPECT_EQ(rec->statusText(), "shortcut-recording-press-keys-tip");
  EXPECT_FALSE(save->isEnabled());

  // F5 alone needs a modifier; a key without a name is refused by its label.
  press(rec, Qt::Key_F5);
  EXPECT_EQ(rec->comboText(), "F5");
  EXPECT_EQ(rec->statusText(), "shortcut-must-include-modifiers");
  press(rec, Qt::Key_Minus, Qt::MetaModifier);
  EXPECT_EQ(rec->statusText(), "shortcut-key-not-supported");
  EXPECT_FALSE(save->isEnabled());

  // Command+Shift+Option+F is free; Command+Shift+F is Refresh's.
  press(rec, Qt::Key_F, Qt::MetaModifier | Qt::ShiftModifier | Qt::AltModifier);
  EXPECT_EQ(rec->statusText(), "Valid");
  EXPECT_EQ(save->text(), "Save");
  press(rec, Qt::Key_F, Qt::MetaModifier | Qt::ShiftModifier);
  EXPECT_EQ(rec->comboText(), "Cmd+Shift+F");
  EXPECT_EQ(rec->statusText(), "shortcut-already-bound-to \"Refresh\"");
  EXPECT_EQ(save->text(), "Replace");
  EXPECT_TRUE(save->isEnabled());
  shot("shortcuts-recording-light");
  QTest::mouseClick(save, Qt::LeftButton);
  ASSERT_TRUE(storedChanges([](const Json& j) { return j["bindings"].size() == 2; }));
  const auto j = stored();
  EXPECT_EQ(j["bindings"].dump(), R"([{"action":"screenshot","mods":["primary","shift","alt"],"key":"s"},)"
                                  R"({"action":"toggle_fullscreen","mods":["primary","shift"],"key":"f"}])");
  EXPECT_EQ(j["x"], 1);  // other members stay
  EXPECT_EQ(j.begin().key(), "enabled");
  ASSERT_TRUE(waitUntil([&] { return binding("refresh") == QString::fromUtf8("\u2014"); }));
  EXPECT_EQ(binding("toggle_fullscreen"), "Cmd+Shift+F");

  // An action's own combination is no conflict; Escape cancels and is never recorded.
  QTest::mouseClick(find<QPushButton>("shortcut-edit-toggle_fullscreen"), Qt::LeftButton);
  rec = recording();
  ASSERT_NE(rec, nullptr);
  press(rec, Qt::Key_F, Qt::MetaModifier | Qt::ShiftModifier);
  EXPECT_EQ(rec->statusText(), "Valid");
  press(rec, Qt::Key_Escape, Qt::MetaModifier);
  ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
  EXPECT_EQ(stored()["bindings"].size(), 2u);
}

TEST_F(ShortcutPage, ResetAsksFirstAndKeepsTheSwitches) {
  core::setStoredOption(core::Store::Local, "keyboard-shortcuts",
                        R"({"enabled":true,"pass_through":true,"bindings":[]})");
  auto* page = openPage();
  ASSERT_NE(page, nullptr);
  QTest::mouseClick(find<QPushButton>("keyboard-shortcuts-reset"), Qt::LeftButton);
  ASSERT_NE(dialogButton("Cancel"), nullptr);
  QTest::mouseClick(dialogButton("Cancel"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
  EXPECT_TRUE(stored()["bindings"].empty());

  page->resetToDefaults();
  ASSERT_NE(dialogButton("OK"), nullptr);
  QTest::mouseClick(dialogButton("OK"), Qt::LeftButton);
  ASSERT_TRUE(storedChanges([](const Json& j) { return j["bindings"].size() == 2; }));
  EXPECT_EQ(stored()["enabled"], true);
  EXPECT_EQ(stored()["pass_through"], true);
  EXPECT_EQ(stored()["bindings"][1]["action"], "switch_display_next");
}

// Defaults the core cannot give (not a JSON array) never cost the user a
// binding: enabling stores no empty list, so a later enable seeds them, and
// reset keeps every binding and says it failed.
TEST_F(ShortcutPage, UnreadableDefaultsKeepTheUsersBindings) {
  core::scriptSync("main_get_default_keyboard_shortcuts", core::str(""));
  auto* page = openPage();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(storedChanges([](const Json& j) { return j.value("enabled", false); }));
  EXPECT_FALSE(stored().contains("bindings")) << stored().dump();

  const auto mine = R"({"enabled":true,"bindings":[{"action":"toggle_fullscreen","mods":["primary"],"key":"k"}]})";
  core::setStoredOption(core::Store::Local, "keyboard-shortcuts", mine);
  page->resetToDefaults();
  ASSERT_NE(dialogButton("OK"), nullptr);
  QTest::mouseClick(dialogButton("OK"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] {
    auto* toast = window()->findChild<QLabel*>("toast");
    return toast && toast->isVisible() && toast->text() == "Failed";
  }));
  core::flush();
  EXPECT_EQ(stored(), Json::parse(mine));

  // Once the core has them, the next enable seeds them.
  core::scriptSync("main_get_default_keyboard_shortcuts", core::str(kDefaults));
  core::setStoredOption(core::Store::Local, "keyboard-shortcuts", R"({"enabled":false})");
  ASSERT_TRUE(bridge_test::run(ShortcutModel::setEnabled(engine(), true)));
  ASSERT_TRUE(storedChanges([](const Json& j) { return j.contains("bindings") && j["bindings"].size() == 2; }));
}

// The page and the recording dialog as drawn in each theme: the page's
// ground is light or dark as the theme is, and the texts read on it (the
// description, a row's binding, the dialog's conflict warning and the
// recorded combination), judged on the window's painted pixels.
TEST_F(ShortcutPage, ScreenshotsInBothThemes) {
  auto* shell = engine().registry().tryFind<WindowShell>("windowShell").get();
  ASSERT_NE(shell, nullptr);
  ASSERT_NE(openPage(), nullptr);
  // The window's pixels where w is: its ground (a corner) and the ink on it.
  struct Painted {
    QColor ground, ink;
  };
  auto paintedAt = [&](QWidget* w) {
    QApplication::processEvents();
    const QImage image = window()->grab(QRect(w->mapTo(window(), QPoint(0, 0)), w->size())).toImage();
    return Painted{image.pixelColor(0, 0), painted::inkOf(image)};
  };
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    const bool dark = std::string(theme) == "dark";
    ASSERT_TRUE(bridge_test::run(shell->changeDarkMode(themeModeFromOption(theme))));
    if (auto* page = find<DesktopKeyboardShortcutsPage>("keyboard-shortcuts-page")) page->body()->rebuild();
    shot(QString("shortcuts-page-%1").arg(theme));
    // The description and the first row's binding, in view at the top of the page.
    QWidget* firstBinding = nullptr;
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (auto* l : window()->findChildren<QWidget*>())
      if (!firstBinding && l->objectName().startsWith("shortcut-binding-") && l->isVisible() &&
          window()->rect().contains(QRect(l->mapTo(window(), QPoint(0, 0)), l->size())))
        firstBinding = l;
    ASSERT_NE(firstBinding, nullptr);
    for (QWidget* w : {find<QWidget>("shortcut-page-description"), firstBinding}) {
      ASSERT_NE(w, nullptr);
      const std::string name = w->objectName().toStdString();
      const Painted p = paintedAt(w);
      if (dark)
        EXPECT_LT(painted::luminance(p.ground), 0.1) << name << " on " << p.ground.name().toStdString();
      else
        EXPECT_GT(painted::luminance(p.ground), 0.8) << name << " on " << p.ground.name().toStdString();
      EXPECT_GE(painted::contrast(p.ink, p.ground), 4.5)
          << name << ": " << p.ink.name().toStdString() << " on " << p.ground.name().toStdString();
    }
    QTest::mouseClick(find<QPushButton>("shortcut-edit-switch_sides"), Qt::LeftButton);
    auto* rec = recording();
    ASSERT_NE(rec, nullptr);
    press(rec, Qt::Key_F, Qt::MetaModifier | Qt::ShiftModifier);
    shot(QString("shortcuts-recording-conflict-%1").arg(theme));
    // The recorded combination reads on the dialog; the conflict warning is drawn in orange.
    auto* combo = rec->findChild<QWidget*>("shortcut-recording-combo");
    auto* status = rec->findChild<QWidget*>("shortcut-recording-status");
    ASSERT_TRUE(combo && combo->isVisible() && status && status->isVisible());
    const Painted c = paintedAt(combo);
    EXPECT_GE(painted::contrast(c.ink, c.ground), 4.5)
        << c.ink.name().toStdString() << " on " << c.ground.name().toStdString();
    const Painted warning = paintedAt(status);
    EXPECT_NEAR(warning.ink.hslHue(), 30, 12) << warning.ink.name().toStdString();
    EXPECT_GT(warning.ink.hslSaturationF(), 0.6) << warning.ink.name().toStdString();
    EXPECT_GE(painted::contrast(warning.ink, warning.ground), 2.5)
        << warning.ink.name().toStdString() << " on " << warning.ground.name().toStdString();
    rec->cancel();
    ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
  }
}

}  // namespace

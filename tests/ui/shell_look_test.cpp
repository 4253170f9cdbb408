// What a user sees of the shell's windows, read from the rendered windows:
// the theme's colours in the main window, its dialogs and a session window
// (light, dark, and switched by the core's "theme" event), the tab bar's
// selected tab, full screen, and where a restored window lands on the
// screens the host reports. With QEXA_SCREENSHOT_DIR set, the main window
// and a session window of two tabs are written there in both themes.
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app_engine.h"
#include "base/desktop_multi_window.h"
#include "base/window_state.h"
#include "bridge_test_support.h"
#include "common/theme.h"
#include "common/widgets/dialog.h"
#include "common/widgets/shared_widgets.h"
#include "common/window_positions.h"
#include "desktop/pages/desktop_tab_page.h"
#include "desktop/pages/session_tab_page.h"
#include "host.h"
#include "main.h"
#include "stand_in_core.h"
#include "utils/multi_window_manager.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;
using ui::TabbarTheme;

namespace {

int distance(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// A translucent colour drawn over an opaque one.
QColor over(QColor top, QColor bottom) {
  const double a = top.alphaF();
  auto m = [a](int t, int b) { return static_cast<int>(std::lround(t * a + b * (1 - a))); };
  return QColor(m(top.red(), bottom.red()), m(top.green(), bottom.green()), m(top.blue(), bottom.blue()));
}

// The window's rendered image and a pixel of one of its widgets.
struct Shot {
  QWidget* window;
  QImage image;
  explicit Shot(QWidget* w) : window(w), image(w->grab().toImage()) {}
  QColor at(QWidget* child, QPoint p) const {
    return QColor(image.pixel(child ? child->mapTo(window, p) : p));
  }
  // How far the widget's most different pixel is from a colour (text or an
  // icon drawn on that background stands out by this much).
  int contrast(QWidget* child, QColor background) const {
    const QRect r(child->mapTo(window, QPoint(0, 0)), child->size());
    int best = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) best = std::max(best, distance(QColor(image.pixel(x, y)), background));
    return best;
  }
  // Whether the widget's area holds a pixel within tolerance of the colour.
  bool shows(QWidget* child, QColor c, int tolerance = 60) const {
    const QRect r(child->mapTo(window, QPoint(0, 0)), child->size());
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (distance(QColor(image.pixel(x, y)), c) <= tolerance) return true;
    return false;
  }
  void save(const QString& name) const {
    const QByteArray dir = qgetenv("QEXA_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    image.save(QDir(QString::fromLocal8Bit(dir)).filePath(name + ".png"), "PNG");
  }
};

// Everything written to stderr while fn runs (the engines log there).
QString stderrOf(const std::function<void()>& fn) {
  std::fflush(stderr);
  char path[] = "/tmp/qexa-stderr-XXXXXX";
  const int fd = mkstemp(path);
  const int saved = dup(2);
  dup2(fd, 2);
  fn();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  const QString text = QString::fromUtf8(f.readAll());
  close(fd);
  unlink(path);
  return text;
}

class Look : public ::testing::Test {
 protected:
  void SetUp() override { core::reset(); }
  void TearDown() override { core::reset(); }

  void startMain(const char* theme) {
    core::setStoredOption(core::Store::Local, "theme", theme);
    host.createMain({});
    ASSERT_TRUE(bridge_test::run(host.start(0)));
    QApplication::processEvents();
  }
  ui::AppEngine* engine(int64_t id) { return dynamic_cast<ui::AppEngine*>(host.engine(id)); }
  ui::AppShell& main() { return engine(0)->shell(); }
  ui::SessionTabWindow* tabs(int64_t id) {
    auto* e = engine(id);
    return e && e->started() ? e->shell().sessionWindow() : nullptr;
  }
  bool openRemote(const QString& id, int count) {
    core::setStoredOption(core::Store::Local, "enable-open-new-connections-in-tabs", "");
    auto t = main().manager().newRemoteDesktop(id, std::nullopt, "", std::nullopt);
    if (!waitUntil([&] { return t.isReady(); })) return false;
    return waitUntil([&] { return tabs(1) && tabs(1)->tabCount() == count && tabs(1)->window()->isVisible(); });
  }
  void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }

  stand_in::Host host{stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine}};
};

struct ThemeCase {
  const char* option;
  bool dark;
};
constexpr ThemeCase kThemes[] = {{"light", false}, {"dark", true}};

class MainLook : public Look, public ::testing::WithParamInterface<ThemeCase> {};

TEST_P(MainLook, WindowItsBarAndItsDialogsShowTheTheme) {
  {
    const ThemeCase t = GetParam();
    startMain(t.option);
    const TabbarTheme bar = TabbarTheme::of(t.dark);
    const QColor window = t.dark ? QColor(0xFF18191E) : QColor(Qt::white);
    const QColor card = t.dark ? QColor(0xFF24252B) : QColor(0xFFEFEFF2);
    auto* page = main().mainTabPage();
    ASSERT_NE(page, nullptr);
    // "Home" alone: the strip stays empty.
    EXPECT_TRUE(page->tabView()->tabWidgets().empty());
    ui::DesktopTabPage::onAddSetting(*engine(0));
    settle();
    const auto tabWidgets = page->tabView()->tabWidgets();
    ASSERT_EQ(tabWidgets.size(), 2u);
    QWidget* w = main().window();
    Shot shot(w);
    shot.save(QString("main-%1").arg(t.option));
    // The page area and the bar in the theme's colours.
    EXPECT_EQ(shot.at(nullptr, {w->width() - 3, w->height() - 3}), window);
    EXPECT_LE(distance(shot.at(page->tabView()->bar(), {100, 3}), card), 3);
    // "Settings" is selected: its background differs from "Home"'s, and
    // "Home"'s label is drawn in the unselected text colour, readable on it.
    QWidget* home = tabWidgets[0];
    QWidget* settings = tabWidgets[1];
    const QColor homeBack = shot.at(home, {1, 1});
    EXPECT_LE(distance(shot.at(settings, {1, 1}), over(bar.selectedTabBackgroundColor, card)), 3);
    EXPECT_GT(distance(shot.at(settings, {1, 1}), homeBack), 10);
    auto* homeLabel = home->findChild<QLabel*>("tabLabel");
    ASSERT_NE(homeLabel, nullptr);
    EXPECT_EQ(homeLabel->text(), "Home");
    EXPECT_TRUE(shot.shows(homeLabel, bar.unselectedText, 40));
    EXPECT_GT(shot.contrast(homeLabel, homeBack), 150);
    // The gear in the bar's icon colour, which stands out from the bar.
    auto* gear = page->settingsIcon();
    ASSERT_NE(gear, nullptr);
    EXPECT_EQ(gear->iconColor(), bar.unselectedIcon);
    EXPECT_GT(shot.contrast(gear, card), 200);

    // A dialog: a rounded card with the theme's border, a filled and an
    // outlined button, over the light or dark mask.
    ui::CloseConfirmCalls calls;
    ui::closeConfirmDialog(engine(0)->ui().dialogManager(), calls, [](bool) {});
    settle();
    auto* dialog = w->findChild<QWidget*>("closeConfirmDialog");
    auto* ok = w->findChild<QPushButton*>("okButton");
    auto* cancel = w->findChild<QPushButton*>("cancelButton");
    ASSERT_TRUE(dialog && ok && cancel);
    Shot withDialog(w);
    withDialog.save(QString("main-dialog-%1").arg(t.option));
    EXPECT_EQ(withDialog.at(ok, {6, ok->height() / 2}), QColor(0xFF0071FF));
    EXPECT_EQ(withDialog.at(cancel, {6, cancel->height() / 2}), card);
    EXPECT_EQ(withDialog.at(dialog, {dialog->width() / 2, 8}), window);
    EXPECT_LE(distance(withDialog.at(dialog, {dialog->width() / 2, 0}), card), 3);
    const QColor mask = t.dark ? QColor(0, 0, 0, 115) : QColor(0, 0, 0, 31);
    EXPECT_LE(distance(withDialog.at(nullptr, {w->width() - 3, w->height() - 3}), over(mask, window)), 3);
    engine(0)->ui().dialogManager().dismissAll();
  }
}

INSTANTIATE_TEST_SUITE_P(Themes, MainLook, ::testing::ValuesIn(kThemes),
                         [](const auto& info) { return std::string(info.param.option); });

TEST_F(Look, SessionWindowShowsTheThemeAndItsSelectedTabAndFollowsTheThemeEvent) {
  startMain("light");
  ASSERT_TRUE(openRemote("111", 1));
  ASSERT_TRUE(openRemote("222", 2));
  settle();
  auto check = [&](bool dark, const QString& name) {
    SCOPED_TRACE(name.toStdString());
    const TabbarTheme bar = TabbarTheme::of(dark);
    const QColor card = dark ? QColor(0xFF24252B) : QColor(0xFFEFEFF2);
    QWidget* w = tabs(1)->window();
    const auto widgets = tabs(1)->tabView()->tabWidgets();
    ASSERT_EQ(widgets.size(), 2u);
    ASSERT_EQ(tabs(1)->currentIndex(), 1);
    Shot shot(w);
    shot.save(name);
    // The window border, the bar, and the selected tab with its blue bottom border.
    EXPECT_EQ(shot.at(nullptr, {0, w->height() / 2}), ui::ColorThemeExtension::of(dark).windowBorder);
    QWidget* selected = widgets[1];
    QWidget* other = widgets[0];
    EXPECT_EQ(shot.at(selected, {selected->width() / 2, selected->height() - 1}), QColor(0xFF0071FF));
    EXPECT_LE(distance(shot.at(selected, {1, 1}), over(bar.selectedTabBackgroundColor, card)), 3);
    EXPECT_LE(distance(shot.at(other, {1, 1}), card), 3);
    EXPECT_GT(distance(shot.at(selected, {1, 1}), shot.at(other, {1, 1})), 10);
    EXPECT_TRUE(shot.shows(selected->findChild<QLabel*>("tabLabel"), bar.selectedText, 40));
    EXPECT_TRUE(shot.shows(other->findChild<QLabel*>("tabLabel"), bar.unselectedText, 40));
    // The session page (a dark remote area in both themes) is readable: its
    // text stands out from its own background.
    QWidget* page = tabs(1)->pageAt(1);
    EXPECT_GT(shot.contrast(page, shot.at(page, {2, 2})), 300);
  };
  check(false, "session-light");
  // Dark chosen in the main window: stored, and the core tells the other windows.
  ASSERT_TRUE(bridge_test::run(main().changeDarkMode(ui::ThemeMode::dark)));
  EXPECT_EQ(core::storedOption(core::Store::Local, "theme"), std::optional<std::string>("dark"));
  EXPECT_TRUE(main().window()->property("darkTheme").toBool());
  ASSERT_TRUE(waitUntil([&] { return tabs(1)->window()->property("darkTheme").toBool(); }));
  settle();
  check(true, "session-dark");
}

TEST_F(Look, PortForwardPageTakesTheThemesColours) {
  startMain("light");
  auto t = main().manager().newPortForward("333", false, std::nullopt, "", std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return t.isReady(); }));
  ASSERT_TRUE(waitUntil([&] { return tabs(1) && tabs(1)->tabCount() == 1 && tabs(1)->window()->isVisible(); }));
  settle();
  auto check = [&](bool dark) {
    SCOPED_TRACE(dark ? "dark" : "light");
    QWidget* page = tabs(1)->pageAt(0);
    Shot shot(tabs(1)->window());
    const QColor text = dark ? QColor(Qt::white) : QColor(0, 0, 0);
    const QColor back = dark ? QColor(0xFF18191E) : QColor(Qt::white);
    EXPECT_EQ(shot.at(page, {2, 2}), back);
    EXPECT_TRUE(shot.shows(page, text, 120));
  };
  check(false);
  ASSERT_TRUE(bridge_test::run(main().changeDarkMode(ui::ThemeMode::dark)));
  ASSERT_TRUE(waitUntil([&] { return tabs(1)->window()->property("darkTheme").toBool(); }));
  settle();
  check(true);
}

TEST_F(Look, FullScreenHidesTheBarAndTheBorderAndIsLeftBeforeTheWindowHides) {
  startMain("light");
  ASSERT_TRUE(openRemote("111", 1));
  ASSERT_TRUE(openRemote("222", 2));
  auto* e = engine(1);
  auto& state = e->ui().state();
  QWidget* bar = tabs(1)->tabView()->bar();
  EXPECT_TRUE(bar->isVisible());
  const QString log = stderrOf([&] {
    auto call = engine(0)->multiWindow().invokeMethod(1, "set_fullscreen", QString("true"));
    ASSERT_TRUE(waitUntil([&] { return state.fullscreen.get() && tabs(1)->window()->isFullScreen(); }));
  });
  EXPECT_TRUE(log.contains("[Remote Page] call set_fullscreen from window 0")) << log.toStdString();
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(state.windowBorderWidth.get(), 0.0);
  EXPECT_EQ(tabs(1)->layout()->contentsMargins().left(), 0);

  // Closing in full screen (confirmation off): full screen is left first,
  // then the window hides.
  core::setStoredOption(core::Store::Local, "enable-confirm-closing-tabs", "N");
  tabs(1)->window()->close();
  ASSERT_TRUE(waitUntil([&] { return !state.fullscreen.get() && !tabs(1)->window()->isFullScreen(); }));
  EXPECT_FALSE(tabs(1)->window()->isHidden());  // it hides once the wait for leaving full screen is over
  ASSERT_TRUE(waitUntil([&] { return tabs(1)->window()->isHidden(); }));
  EXPECT_EQ(tabs(1)->tabCount(), 0);
  EXPECT_TRUE(bar->isVisibleTo(tabs(1)));
  EXPECT_EQ(state.windowBorderWidth.get(), 1.0);
}

TEST_F(Look, ConnectWithAnIdOfBlanksOpensNothing) {
  startMain("light");
  ASSERT_TRUE(bridge_test::run(main().connect("   ")));
  QTest::qWait(200);
  EXPECT_TRUE(host.subWindowIds().empty());
  EXPECT_TRUE(core::journalOf("main_handle_relay_id").empty());
}

// A window saved off the screens the host reports comes back centred; one
// that overlaps a screen's visible area by 10 pixels keeps its place.
TEST_F(Look, RestoredFramesStayOnTheHostsScreens) {
  struct Case {
    double x, y;
    bool kept;
  } cases[] = {{2500, 100, false}, {1270, 100, true}, {1271, 100, false}, {100, 790, true}, {100, 791, false},
               {-790, 100, true}, {-791, 100, false}};
  host.setScreens(std::vector<QRect>{QRect(0, 0, 1280, 800)});
  startMain("light");
  QWidget* w = main().window();
  for (const auto& c : cases) {
    const std::string frame = QString(R"({"width":800.0,"height":600.0,"offsetWidth":%1,"offsetHeight":%2,)"
                                      R"("isMaximized":false,"isFullscreen":false})")
                                  .arg(c.x, 0, 'f', 1)
                                  .arg(c.y, 0, 'f', 1)
                                  .toStdString();
    core::setStoredOption(core::Store::LocalUi, "wm_Main", frame);
    w->move(5, 5);
    ASSERT_TRUE(bridge_test::run(main().positions().restoreWindowPosition(ui::WindowType::Main)));
    if (c.kept) {
      EXPECT_LE((w->pos() - QPoint(int(c.x), int(c.y))).manhattanLength(), 3) << c.x << "," << c.y;
    } else {
      EXPECT_NE(w->pos(), QPoint(int(c.x), int(c.y))) << c.x << "," << c.y;
      EXPECT_NE(w->pos(), QPoint(5, 5)) << "centred";
    }
  }
}

TEST_F(Look, PortForwardWindowClosesAllItsForwardsWithoutAsking) {
  startMain("light");
  core::setStoredOption(core::Store::Local, "enable-confirm-closing-tabs", "Y");
  for (const char* id : {"111", "222"}) {
    auto t = main().manager().newPortForward(id, false, std::nullopt, "", std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return t.isReady(); }));
    ASSERT_TRUE(waitUntil([&] { return tabs(1) && tabs(1)->peerIds().contains(id); }));
  }
  // Each tab's close button offers the end-of-connection note first (the
  // terminal window's tests close one); the window's close button does not.
  for (const auto& tab : tabs(1)->controller().state().tabs) EXPECT_TRUE(tab.onClose);
  // "rebuild" is answered.
  const int rebuilds = engine(1)->shell().rebuilds();
  auto rebuilt = engine(0)->multiWindow().invokeMethod(1, "rebuild");
  ASSERT_TRUE(waitUntil([&] { return engine(1)->shell().rebuilds() == rebuilds + 1; }));
  tabs(1)->window()->close();
  ASSERT_TRUE(waitUntil([&] { return tabs(1)->window()->isHidden(); }));
  EXPECT_EQ(tabs(1)->tabCount(), 0);
  EXPECT_TRUE(engine(1)->ui().dialogManager().tags().empty());  // nothing was asked
}

}  // namespace

namespace {

// The shell's delays run on the engine's clock: the update check 1 s after
// the main window starts and the 1 s save debounce, on a virtual clock.
TEST(ShellClock, UpdateCheckAndSaveDebounceRunOnTheEnginesClock) {
  core::reset();
  stand_in::Host host{stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine}};
  auto* engine = dynamic_cast<ui::AppEngine*>(host.createMain({}));
  ASSERT_NE(engine, nullptr);
  auto owned = std::make_unique<ui::VirtualScheduler>();
  auto* clock = owned.get();
  engine->setScheduler(std::move(owned));
  ASSERT_TRUE(bridge_test::run(host.start(0)));
  QTest::qWait(50);
  EXPECT_TRUE(core::journalOf("main_get_software_update_url").empty());
  clock->advance(999);
  QApplication::processEvents();
  EXPECT_TRUE(core::journalOf("main_get_software_update_url").empty());
  clock->advance(1);
  ASSERT_TRUE(waitUntil([] { return !core::journalOf("main_get_software_update_url").empty(); }));

  // A move of the main window is saved after 1 s of quiet on the clock.
  auto& positions = engine->shell().positions();
  const auto writes = [] { return core::journalOf("set_local_ui_option").size(); };
  const size_t before = writes();
  engine->shell().window()->move(40, 50);
  ASSERT_TRUE(bridge_test::run(positions.saveWindowPosition(ui::WindowType::Main)));
  EXPECT_TRUE(positions.savePending());
  QTest::qWait(50);
  EXPECT_EQ(writes(), before);
  clock->advance(1000);
  ASSERT_TRUE(waitUntil([&] { return writes() == before + 1 && !positions.writing(); }));
  EXPECT_FALSE(positions.savePending());
  core::reset();
}

}  // namespace

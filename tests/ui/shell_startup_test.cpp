// Start-up behaviours of the shell's windows through the stand-in host and
// core: links the app is opened with and later links, the service switch,
// switching the shown display within a tab, the main window following the
// platform's appearance and Shift, and the connection-manager window.
#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "bridge_test_support.h"
#include "common/service_switch.h"
#include "desktop/pages/session_tab_page.h"
#include "host.h"
#include "main.h"
#include "stand_in_core.h"
#include "utils/multi_window_manager.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;

namespace {

// Each test gets a host of its own, but the core is shared by the whole test program, so it is
// reset on both sides of a test. Engine 0 is the main window, or the connection manager's with
// "--cm"; session windows are numbered from 1.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    // The first display is 1920 wide with its origin at 0, 0, which fits the corner that the
    // connection manager tests expect.
    core::scriptSync("main_get_displays",
                     core::str(R"([{"x":0,"y":0,"w":1920,"h":1080},{"x":1920,"y":0,"w":1280,"h":1024}])"));
  }
  void TearDown() override { core::reset(); }

  void start(QStringList args = {}) {
    host.createMain(args);
    ASSERT_TRUE(bridge_test::run(host.start(0)));
  }
  ui::AppEngine* engine(int64_t id) { return dynamic_cast<ui::AppEngine*>(host.engine(id)); }
  ui::AppShell& shell() { return engine(0)->shell(); }
  // An empty list stands for every stage before the session window is there: no engine, one not
  // yet started, or no tabs. That lets waitUntil poll this from the moment a window is asked for.
  QStringList peersOf(int64_t id) {
    auto* e = engine(id);
    auto* tabs = e && e->started() ? e->shell().sessionWindow() : nullptr;
    return tabs ? tabs->peerIds() : QStringList{};
  }
  bool run(QCoro::Task<> task) { return bridge_test::run(task); }

  // As a member it is destroyed after TearDown, so the core has already been reset when the host
  // goes.
  stand_in::Host host{stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine}};
};

// The session opens in window 1 after start has returned, hence the wait. The main window's engine
// runs all the same, but its window stays hidden.
TEST_F(Startup, TheLinkTheAppIsOpenedWithOpensASessionInsteadOfTheMainWindow) {
  host.setInitialDeepLink("qexa://connection/new/555?password=secret");
  start();
  ASSERT_TRUE(waitUntil([&] { return peersOf(1) == QStringList{"555"}; }));
  EXPECT_FALSE(shell().window()->isVisible());
  EXPECT_EQ(shell().manager().activeWindows(), (std::set<int64_t>{1}));
  // The password reaches the session window's start map.
  EXPECT_EQ(engine(1)->shell().plan().startMap.value("password").toString(), "secret");
}

// The link is tried first and the launch arguments next; if neither names a session, the main
// window is shown.
TEST_F(Startup, TheMainWindowShowsWhenTheInitialLinkIsNotTaken) {
  struct Case {
    const char* link;
    QStringList args;
    QStringList peers;  // of window 1; empty: no session window
  } cases[] = {
      {"", {}, {}},
      {"qexa://ab", {}, {}},  // a two-character authority is no peer
      {"", {"--connect", "777"}, {"777"}},  // the launch options after the link
  };
  for (const auto& c : cases) {
    core::reset();
    // Every row needs a fresh start, so it builds its own host and leaves the fixture's unstarted.
    stand_in::Host h{stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine}};
    h.setInitialDeepLink(c.link);
    h.createMain(c.args);
    ASSERT_TRUE(bridge_test::run(h.start(0))) << c.link;
    auto* main = dynamic_cast<ui::AppEngine*>(h.engine(0));
    EXPECT_EQ(main->window()->isVisible(), c.peers.isEmpty()) << c.link;
    if (c.peers.isEmpty()) {
      EXPECT_TRUE(h.subWindowIds().empty()) << c.link;
    } else {
      // This repeats the steps of peersOf, which reads the fixture's host and not this one.
      ASSERT_TRUE(waitUntil([&] {
        auto* e = dynamic_cast<ui::AppEngine*>(h.engine(1));
        return e && e->started() && e->shell().sessionWindow() && e->shell().sessionWindow()->peerIds() == c.peers;
      }));
    }
  }
}

TEST_F(Startup, LaterLinksOpenSessionsInTheMainWindowAndComeThroughTheCoreFromTheConnectionManager) {
  start();
  // Links are delivered once the main window listens, so that none arrives before there is a
  // listener.
  ASSERT_TRUE(waitUntil([&] { return host.deepLinkListeners() == std::vector<int64_t>{0}; }));
  host.deliverDeepLink(std::nullopt);  // a missing link is only logged
  host.deliverDeepLink("qexa://ab");  // not recognised
  host.deliverDeepLink("qexa://file-transfer/777?password=pw");
  ASSERT_TRUE(waitUntil([&] { return peersOf(1) == QStringList{"777"}; }));
  EXPECT_EQ(engine(1)->shell().plan().windowType, ui::WindowType::FileTransfer);
  // A single window, numbered 1, also proves that the two links before it opened nothing.
  EXPECT_EQ(host.subWindowIds(), std::vector<int64_t>{1});
  // The main window handles its links itself, without the detour through the core.
  EXPECT_TRUE(core::journalOf("send_url_scheme").empty());

  // The connection manager hands its links to the core, which passes them to the main window.
  stand_in::Host cm{stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine}};
  // This second host shares the core with the first, which is how a link given to one can open a
  // session in the other.
  cm.createMain({"--cm"});
  ASSERT_TRUE(bridge_test::run(cm.start(0)));
  ASSERT_TRUE(waitUntil([&] { return cm.deepLinkListeners() == std::vector<int64_t>{0}; }));
  cm.deliverDeepLink("qexa://connect/999");
  // The session appears in the first host, as window 2 because window 1 holds peer 777; the
  // connection manager's host opens no window.
  ASSERT_TRUE(waitUntil([&] { return peersOf(2) == QStringList{"999"}; }));
  EXPECT_EQ(core::journalOf("send_url_scheme").at(0).args["url"], "qexa://connect/999");
  EXPECT_TRUE(cm.subWindowIds().empty());

  // "close" through the core ends the UI.
  QSignalSpy terminate(&host, &stand_in::Host::terminateRequested);
  // The spaces around "close" must not keep it from being recognised. The spy is set up beforehand
  // so that the signal cannot be missed.
  core::postGlobalEvent(R"({"name":"on_url_scheme_received","url":" close "})", "main");
  ASSERT_TRUE(waitUntil([&] { return terminate.count() == 1; }));
}

// Stopping stores "Y" under "stop-service" and starting clears it. Without an install the change
// is made unasked. With one, a refusal leaves the stored value as it was: stopping stores nothing,
// and starting leaves "Y" in place.
TEST_F(Startup, TheServiceSwitchAsksForAdministratorRightsOnlyWhenInstalled) {
  start();
  struct Case {
    bool installed;
    bool granted;
    bool start;
    std::optional<std::string> before, after;  // the stored "stop-service"
    size_t asked;
  } cases[] = {
      {false, false, false, std::nullopt, "Y", 0},
      {false, false, true, "Y", std::nullopt, 0},  // off by default: the empty text is written
      {true, true, false, std::nullopt, "Y", 1},
      {true, false, false, std::nullopt, std::nullopt, 1},
      {true, false, true, "Y", "Y", 1},
  };
  for (const auto& c : cases) {
    // The reset clears the previous row's journal and stored option; otherwise the count of
    // questions would run on from row to row.
    core::reset();
    if (c.before) core::setStoredOption(core::Store::Global, "stop-service", *c.before);
    core::scriptSync("main_is_installed", core::boolean(c.installed));
    core::scriptAsync("main_check_super_user_permission", {core::replyOk(core::boolean(c.granted))});
    ASSERT_TRUE(run(ui::start_service(shell().serviceSwitchCalls(), c.start)));
    EXPECT_EQ(core::storedOption(core::Store::Global, "stop-service"), c.after)
        << c.installed << c.granted << c.start;
    EXPECT_EQ(core::journalOf("main_check_super_user_permission").size(), c.asked);
  }
}

// The Window colour alone tells the two appearances apart in these tests.
QPalette paletteOf(bool dark) {
  QPalette p;
  p.setColor(QPalette::Window, dark ? QColor(0x18, 0x19, 0x1e) : QColor(Qt::white));
  return p;
}

TEST_F(Startup, TheMainWindowFollowsThePlatformAppearanceOnlyWhileThePreferenceIsSystem) {
  start();
  // The palette belongs to the whole application, so it is kept here and put back at the end for
  // the tests that follow.
  const QPalette before = QApplication::palette();
  QApplication::setPalette(paletteOf(true));
  ASSERT_TRUE(waitUntil([] { return !core::journalOf("main_change_theme").empty(); }));
  EXPECT_EQ(core::journalOf("main_change_theme").back().args["dark"], "dark");
  EXPECT_EQ(shell().themeMode(), ui::ThemeMode::dark);

  // With the preference stored as dark, a light palette must change nothing: the core is not told
  // again and the count stays at 1.
  core::setStoredOption(core::Store::Local, "theme", "dark");
  QApplication::setPalette(paletteOf(false));
  // There is no change to wait for, so pending events are handled first; otherwise the checks
  // could pass before the window had seen the new palette.
  QApplication::processEvents();
  EXPECT_EQ(core::journalOf("main_change_theme").size(), 1u);
  EXPECT_EQ(shell().themeMode(), ui::ThemeMode::dark);
  QApplication::setPalette(before);
}

// The keys go to a text field inside the window, so Shift has to be noticed even when a child
// widget receives it.
TEST_F(Startup, ShiftHeldInTheMainWindowIsTold) {
  start();
  auto* field = shell().window()->findChild<QLineEdit*>();
  ASSERT_NE(field, nullptr);
  QTest::keyPress(field, Qt::Key_Shift);
  EXPECT_TRUE(shell().shiftDown().get());
  // This key is sent without a Shift modifier, yet Shift still counts as held: the state follows
  // the press and release of Shift itself.
  QTest::keyClick(field, Qt::Key_A);
  EXPECT_TRUE(shell().shiftDown().get());
  QTest::keyRelease(field, Qt::Key_Shift);
  EXPECT_FALSE(shell().shiftDown().get());
}

TEST_F(Startup, TheConnectionManagerWindowStartsAtTheTopRightAndTogglesByOpacity) {
  start({"--cm"});
  QWidget* w = shell().window();
  ASSERT_TRUE(shell().cmWindowReady());
  EXPECT_FALSE(shell().cmHidden());
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowOpacity(), 1.0);
  // The window is 300 wide, so its left edge is at 1920 - 300 = 1620.
  EXPECT_EQ(w->geometry(), QRect(1620, 0, 300, 490));  // the first screen's top-right corner
  EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(core::journalOf("main_hide_dock").size(), 1u);

  ASSERT_TRUE(run(shell().hideCmWindow()));
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(w->windowOpacity(), 0.0);
  // The first hide brought the calls to "main_hide_dock" to 2, and this one must not add a third.
  ASSERT_TRUE(run(shell().hideCmWindow()));  // already hidden: nothing
  EXPECT_EQ(core::journalOf("main_hide_dock").size(), 2u);

  // The window is moved away while hidden, to check that showing it puts it back in the corner.
  w->move(5, 5);
  ASSERT_TRUE(run(shell().showCmWindow()));
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->isMinimized());
  EXPECT_EQ(w->windowOpacity(), 1.0);
  EXPECT_EQ(w->geometry(), QRect(1620, 0, 300, 490));
}

TEST_F(Startup, TheConnectionManagerStartsHiddenWhenTheCoreSaysSo) {
  // The answer is scripted before the start because the window reads it while starting. It is the
  // text "true", not a boolean.
  core::scriptAsync("cm_get_config", {core::replyOk(core::str("true"))});
  start({"--cm"});
  QWidget* w = shell().window();
  EXPECT_TRUE(shell().cmWindowReady());
  EXPECT_TRUE(shell().cmHidden());
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(w->windowOpacity(), 0.0);
  EXPECT_EQ(core::journalOf("cm_get_config").at(0).args["name"], "hide_cm");
  // The window has not been visible before, so this checks that a first show also gives it its
  // size and corner.
  ASSERT_TRUE(run(shell().showCmWindow()));
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->geometry(), QRect(1620, 0, 300, 490));
}

}  // namespace

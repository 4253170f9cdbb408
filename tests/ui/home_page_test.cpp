// The main window's home page through the stand-in host and core on
// virtual time: which help card shows (the rules in their order, the
// built-in switches, a closed new-version card), the password board's
// refresh rule, the poll that follows the core's error and the permission
// the user went to grant, and the incoming-only build whose window follows
// the measured left pane. With QEXA_SCREENSHOT_DIR set, the page is written
// there (home-light.png, home-dark.png, home-incoming-only.png).
#include <algorithm>
#include <functional>
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/scheduler.h"
#include "base/window_state.h"
#include "bridge_test_support.h"
#include "common/widgets/shared_widgets.h"
#include "desktop/pages/connection_page.h"
#include "desktop/pages/desktop_home_page.h"
#include "desktop/pages/desktop_setting_page.h"
#include "desktop/pages/desktop_tab_page.h"
#include "host.h"
#include "main.h"
#include "models/model.h"
#include "models/server_model.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;
using namespace ui;

// Takes the addresses the page opens instead of the desktop.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QStringList urls;
 public Q_SLOTS:
  void open(const QUrl& url) { urls << url.toString(); }
};

namespace {

// ---- the rules alone ----

struct Facts {
  bool custom = false, outgoing = false, incoming = false, closed = false, stopped = false;
  QString release{}, error{}, prefix{"kelvoran://"};
  bool installed = true, screen = true, trusted = true, input = true, daemon = true;
};

HelpCard pick(const Facts& x, std::vector<QString>* asked = nullptr) {
  auto note = [asked](const char* name, auto value) {
    return [asked, name, value] {
      if (asked) asked->push_back(name);
      return value;
    };
  };
  HelpCardFacts f;
  f.customClient = x.custom;
  f.outgoingOnly = x.outgoing;
  f.incomingOnly = x.incoming;
  f.releaseUrl = x.release;
  f.updateCardClosed = x.closed;
  f.errorText = x.error;
  f.serviceStopped = x.stopped;
  f.uriPrefix = note("prefix", x.prefix);
  f.installed = note("installed", x.installed);
  f.canScreenRecording = note("screen", x.screen);
  f.processTrusted = note("trusted", x.trusted);
  f.canInputMonitoring = note("input", x.input);
  f.installedDaemon = note("daemon", x.daemon);
  return pickHelpCard(f);
}

TEST(HelpCardRules, FirstRuleThatAppliesGivesTheOnlyCard) {
  const QString url = "https://127.0.0.1/r";
  struct Case {
    const char* what;
    Facts facts;
    HelpCard card;
  } cases[] = {
      {"nothing missing", {}, HelpCard::none},
      {"new version over a missing permission", {.release = url, .screen = false}, HelpCard::newVersion},
      {"closed card: the permission next", {.closed = true, .release = url, .screen = false}, HelpCard::screenRecording},
      {"custom client: no new version", {.custom = true, .release = url}, HelpCard::none},
      {"the stand-in's scheme: no new version", {.release = url, .prefix = "qexa://"}, HelpCard::none},
      {"core error over permissions", {.error = "boom", .screen = false}, HelpCard::coreError},
      {"accessibility", {.trusted = false, .input = false}, HelpCard::accessibility},
      {"input monitoring", {.input = false, .daemon = false}, HelpCard::inputMonitoring},
      {"outgoing-only: input monitoring still", {.outgoing = true, .screen = false, .trusted = false, .input = false},
       HelpCard::inputMonitoring},
      {"outgoing-only: no screen, accessibility or service card",
       {.outgoing = true, .screen = false, .trusted = false, .daemon = false}, HelpCard::none},
      {"service not installed", {.daemon = false}, HelpCard::installDaemon},
      {"service card only when installed", {.installed = false, .daemon = false}, HelpCard::none},
      {"stopped service: no service card", {.stopped = true, .daemon = false}, HelpCard::none},
      {"incoming-only: the quit button last", {.incoming = true}, HelpCard::quit},
      {"incoming-only: a card before the quit button", {.incoming = true, .daemon = false}, HelpCard::installDaemon},
  };
  for (const auto& c : cases) EXPECT_EQ(helpCardName(pick(c.facts)), helpCardName(c.card)) << c.what;
}

TEST(HelpCardRules, TheCoreIsAskedOnlyAsFarAsTheRulesGo) {
  std::vector<QString> asked;
  EXPECT_EQ(pick({.error = "boom"}, &asked), HelpCard::coreError);
  EXPECT_TRUE(asked.empty());  // no release URL: not even the prefix
  asked.clear();
  EXPECT_EQ(pick({.trusted = false}, &asked), HelpCard::accessibility);
  EXPECT_EQ(asked, (std::vector<QString>{"screen", "trusted"}));
}

TEST(PasswordBoard, RefreshAndCopyFollowTheApproveModeAndTheMethod) {
  struct Case {
    const char* approve;
    const char* method;
    bool refresh;
  } cases[] = {{"password", "use-temporary-password", true},
               {"", "use-both-passwords", true},
               {"click", "use-temporary-password", false},
               {"password-click", "use-permanent-password", false},
               {"password", "use-permanent-password", false}};
  for (const auto& c : cases) EXPECT_EQ(passwordRefreshRule(c.approve, c.method), c.refresh) << c.approve << c.method;
}

// ---- the page in the main window ----

class HomePage : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    core::scriptSync("main_get_displays", core::str(R"([{"x":0,"y":0,"w":1920,"h":1080}])"));
    // A Mac with every permission granted and its service installed.
    for (const char* call : {"main_is_can_screen_recording", "main_is_process_trusted", "main_is_can_input_monitoring",
                             "main_is_installed_daemon"})
      core::scriptSync(call, core::boolean(true));
    QDesktopServices::setUrlHandler("https", &opened, "open");
    QDesktopServices::setUrlHandler("x-apple.systempreferences", &opened, "open");
  }
  void TearDown() override {
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("x-apple.systempreferences");
    stopMain();
    core::reset();
  }
  void stopMain() {
    if (host) {
      ffi()->serverModel->stopPoll();
      core::flush();
      QTest::qWait(20);
    }
    host.reset();
  }

  void startMain(const char* theme = "light") {
    core::setStoredOption(core::Store::Local, "theme", theme);
    host = std::make_unique<stand_in::Host>(stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine});
    host->createMain({});
    auto owned = std::make_unique<VirtualScheduler>();
    clock = owned.get();
    engine().setScheduler(std::move(owned));
    ASSERT_TRUE(bridge_test::run(host->start(0)));
    ASSERT_NE(home(), nullptr);
    tick(0);
  }
  AppEngine& engine() { return *dynamic_cast<AppEngine*>(host->engine(0)); }
  std::shared_ptr<FFI> ffi() { return FFI::global(engine()); }
  QWidget* window() { return engine().shell().window(); }
  // The pointer comes over the page at `at` (window pixels) from the
  // window's tab bar above it: the page sees it enter, wherever the last
  // test left the pointer.
  void pointerArrives(QPoint at) {
    const QPoint above(at.x(), home()->mapTo(window(), QPoint(0, 0)).y() - 2);
    ASSERT_GE(above.y(), 0);
    QTest::mouseMove(window()->windowHandle(), above);
    QTest::mouseMove(window()->windowHandle(), at);
  }
  DesktopHomePage* home() { return window()->findChild<DesktopHomePage*>(); }
  QString card() { return helpCardName(home()->helpCard()); }
  template <class T = QWidget>
  T* child(const QString& name) {
    return window()->findChild<T*>(name);
  }
  // Virtual time forward, with the core's answers delivered in between.
  void tick(int64_t ms) {
    clock->advance(ms);
    core::flush();
    QTest::qWait(5);
    clock->advance(0);
    QTest::qWait(5);
  }
  void rebuild() {
    home()->buildHelpCards();
    QTest::qWait(5);
  }
  void save(const QString& name) {
    const QByteArray dir = qgetenv("QEXA_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    window()->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(name + ".png"), "PNG");
  }

  UrlCatcher opened;
  std::unique_ptr<stand_in::Host> host;
  VirtualScheduler* clock = nullptr;
};

TEST_F(HomePage, BothPanesTheBoardsAndTheStatusFlagComeFirst) {
  startMain();
  EXPECT_NE(home()->connectionPage(), nullptr);
  EXPECT_NE(child("homeDivider"), nullptr);
  EXPECT_EQ(child("homeLeftPaneFrame")->width(), 200);
  EXPECT_NE(child("homeIdField"), nullptr);
  EXPECT_NE(child("homePasswordField"), nullptr);
  EXPECT_NE(child("homeTitle"), nullptr);
  EXPECT_EQ(card(), "");
  // The status line of the right pane found the home page's observable.
  auto flag = engine().registry().tryFind<Observable<bool>>("stop-service");
  ASSERT_NE(flag, nullptr);
  core::setStoredOption(core::Store::Global, "stop-service", "Y");
  tick(DesktopHomePage::kPollMs);
  EXPECT_TRUE(flag->get());
  auto* text = child<QLabel>("online-status-text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), "Service is not running");
}

// The password board is made again only when its buttons change: a poll
// that finds nothing new, or news of something else (the connect status),
// keeps its widgets, and a new password only changes the field's text; a
// changed option (approval by click) makes it again.
TEST_F(HomePage, ThePasswordBoardKeepsItsWidgetsUntilItsButtonsChange) {
  core::scriptAsync("main_get_temporary_password", {core::replyOk(core::str("pass01"))});
  startMain();
  for (int i = 0; i < 4; ++i) tick(ServerModel::kPollMs);
  QPointer<QLineEdit> kept = child<QLineEdit>("homePasswordField");
  QPointer<QWidget> refresh = child("homePasswordRefresh");
  ASSERT_FALSE(kept.isNull());
  ASSERT_FALSE(refresh.isNull());
  EXPECT_EQ(kept->text(), "pass01");
  int changes = 0;
  QObject::connect(ffi()->serverModel.get(), &ServerModel::changed, [&changes] { ++changes; });
  auto settle = [&] {
    for (int i = 0; i < 4; ++i) tick(ServerModel::kPollMs);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    bool modelChanges;
    const char* text;
  } steps[] = {
      {"nothing new", [] {}, false, "pass01"},
      {"another connect status",
       [] { core::scriptAsync("main_get_connect_status", {core::replyOk(core::str(R"({"status_num":1})"))}); }, true,
       "pass01"},
      {"a new password",
       [] { core::scriptAsync("main_get_temporary_password", {core::replyOk(core::str("pass02"))}); }, true, "pass02"},
  };
  for (const auto& step : steps) {
    changes = 0;
    step.change();
    settle();
    EXPECT_EQ(changes > 0, step.modelChanges) << step.what;
    ASSERT_FALSE(kept.isNull()) << step.what;
    EXPECT_FALSE(refresh.isNull()) << step.what;
    EXPECT_EQ(child<QLineEdit>("homePasswordField"), kept.data()) << step.what;
    EXPECT_EQ(kept->text(), step.text) << step.what;
  }
  // Approval by click: no one-time password, no refresh button.
  core::setStoredOption(core::Store::Global, "approve-mode", "click");
  settle();
  EXPECT_TRUE(kept.isNull());
  EXPECT_TRUE(refresh.isNull());
  auto* now = child<QLineEdit>("homePasswordField");
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->text(), "-");
  EXPECT_EQ(child("homePasswordRefresh"), nullptr);
}

// Every text of the page goes through the core's translation, also those
// written in the code as literals (a widget class's own tr() would not).
TEST_F(HomePage, TextsAreTheCoresTranslations) {
  core::scriptSync("translate", core::str("T"));
  startMain();
  EXPECT_EQ(child<QLabel>("homeTitle")->text(), "T");
  EXPECT_EQ(child<QLabel>("homeTip")->text(), "T");
  const auto buttons = home()->connectionPage()->findChildren<QPushButton*>();
  EXPECT_TRUE(std::any_of(buttons.begin(), buttons.end(), [](QPushButton* b) { return b->text() == "T"; }));
}

TEST_F(HomePage, NewVersionCardOverPermissionsUntilItIsClosed) {
  core::scriptSync("main_uri_prefix_sync", core::str("kelvoran://"));  // the stand-in answers "qexa://"
  core::scriptSync("main_is_installed", core::boolean(true));
  core::scriptSync("main_get_new_version", core::str("2.1.0"));
  core::scriptSync("main_is_can_screen_recording", core::boolean(false));
  startMain();
  EXPECT_EQ(card(), "screenRecording");
  engine().ui().state().updateUrl.set("https://127.0.0.1:1/release");
  QTest::qWait(5);
  EXPECT_EQ(card(), "newVersion");
  auto* content = child<QLabel>("helpCardContent");
  ASSERT_NE(content, nullptr);
  EXPECT_TRUE(content->text().endsWith(" (2.1.0).")) << content->text().toStdString();
  EXPECT_EQ(child<common::FixedWidthButton>("helpCardButton")->text(), "Update");
  auto* link = child<QLabel>("helpCardLink");
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->property("link").toString().endsWith("2.1.0"));
  auto* close = child<QAbstractButton>("helpCardClose");
  ASSERT_NE(close, nullptr);
  close->click();
  QTest::qWait(5);
  EXPECT_EQ(card(), "screenRecording");
  // Configure asks with the prompt and opens the system settings.
  core::flush();
  auto* configure = child<common::FixedWidthButton>("helpCardButton");
  ASSERT_NE(configure, nullptr);
  QTest::mouseClick(configure, Qt::LeftButton);
  ASSERT_EQ(opened.urls.size(), 1);
  EXPECT_TRUE(opened.urls[0].contains("Privacy_ScreenCapture"));
  const auto asks = core::journalOf("main_is_can_screen_recording");
  ASSERT_FALSE(asks.empty());
  bool prompted = false;
  for (const auto& a : asks) prompted = prompted || a.args["prompt"] == true;
  EXPECT_TRUE(prompted);
  // Granted meanwhile: the next poll takes the card away.
  core::scriptSync("main_is_can_screen_recording", core::boolean(true));
  tick(DesktopHomePage::kPollMs);
  EXPECT_EQ(card(), "");
}

// The new-version card by keys alone: Tab goes from its Update to its
// Changelog link and on to its close icon, each showing that it has the
// focus; Space or Enter on the link opens the release notes (a held key
// once), and on the close icon closes the card.
TEST_F(HomePage, TheNewVersionCardsLinkAndCloseTakeTheKeys) {
  for (const Qt::Key closeKey : {Qt::Key_Return, Qt::Key_Space}) {
    SCOPED_TRACE(closeKey);
    core::scriptSync("main_uri_prefix_sync", core::str("kelvoran://"));
    core::scriptSync("main_is_installed", core::boolean(true));
    core::scriptSync("main_get_new_version", core::str("2.1.0"));
    opened.urls.clear();
    ASSERT_NO_FATAL_FAILURE(startMain());
    engine().ui().state().updateUrl.set("https://127.0.0.1:1/release");
    QTest::qWait(5);
    ASSERT_EQ(card(), "newVersion");
    QApplication::setActiveWindow(window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    auto* update = child<common::FixedWidthButton>("helpCardButton");
    auto* link = child<QLabel>("helpCardLink");
    auto* close = child<QAbstractButton>("helpCardClose");
    ASSERT_TRUE(update && link && close);
    // As painted on the card.
    auto look = [](QWidget* w) { return w->parentWidget()->grab(w->geometry()).toImage(); };
    const QImage linkLook = look(link), closeLook = look(close);
    update->setFocus();
    QTest::keyClick(update, Qt::Key_Tab);
    ASSERT_TRUE(link->hasFocus()) << QApplication::focusWidget()->objectName().toStdString();
    EXPECT_NE(look(link), linkLook);

    struct Press {
      Qt::Key key;
      Qt::KeyboardModifiers mods;
      bool repeat;
    } presses[] = {{Qt::Key_Return, Qt::NoModifier, false},
                   {Qt::Key_Space, Qt::NoModifier, false},
                   {Qt::Key_Enter, Qt::KeypadModifier, false},
                   {Qt::Key_Space, Qt::NoModifier, true}};
    for (const auto& p : presses) {
      QKeyEvent press(QEvent::KeyPress, p.key, p.mods, QString(), p.repeat);
      QApplication::sendEvent(link, &press);
    }
    EXPECT_EQ(opened.urls, QStringList(3, link->property("link").toString()));
    EXPECT_TRUE(opened.urls.value(0).endsWith("/2.1.0")) << opened.urls.value(0).toStdString();
    EXPECT_EQ(card(), "newVersion");
    QTest::keyClick(link, Qt::Key_Tab);
    ASSERT_TRUE(close->hasFocus()) << QApplication::focusWidget()->objectName().toStdString();
    EXPECT_NE(look(close), closeLook);
    QTest::keyClick(close, closeKey);
    QTest::qWait(5);
    EXPECT_EQ(card(), "");
    EXPECT_EQ(opened.urls.size(), 3);
    for (const auto& j : core::journalOf("main_get_common"))  // no update flow
      EXPECT_FALSE(j.args["key"].get<std::string>().starts_with("verified-download-url-"));
    stopMain();
  }
}

TEST_F(HomePage, NotInstalledTheNewVersionIsADownloadWithoutChangelog) {
  core::scriptSync("main_uri_prefix_sync", core::str("kelvoran://"));
  startMain();
  engine().ui().state().updateUrl.set("https://127.0.0.1:1/release");
  QTest::qWait(5);
  ASSERT_EQ(card(), "newVersion");
  EXPECT_EQ(child("helpCardLink"), nullptr);
  auto* download = child<common::FixedWidthButton>("helpCardButton");
  ASSERT_NE(download, nullptr);
  EXPECT_EQ(download->text(), "Download");
  QTest::mouseClick(download, Qt::LeftButton);
  ASSERT_EQ(opened.urls.size(), 1);
  EXPECT_TRUE(opened.urls[0].endsWith("/download")) << opened.urls[0].toStdString();
  for (const auto& j : core::journalOf("main_get_common"))  // no update flow
    EXPECT_FALSE(j.args["key"].get<std::string>().starts_with("verified-download-url-"));
}

TEST_F(HomePage, HiddenHelpCardsLeaveOnlyTheServiceCard) {
  core::setStoredOption(core::Store::Builtin, "hide-help-cards", "Y");
  core::scriptSync("main_is_installed", core::boolean(true));
  core::scriptSync("main_is_installed_daemon", core::boolean(false));
  startMain();
  EXPECT_EQ(card(), "installDaemon");
  auto* content = child<QLabel>("helpCardContent");
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->text(), "install_daemon_tip");
  core::scriptSync("main_is_process_trusted", core::boolean(false));
  rebuild();
  EXPECT_EQ(card(), "accessibility");
  EXPECT_EQ(child("helpCardContent"), nullptr);
  EXPECT_NE(child("homeHelpCardHidden"), nullptr);
}

TEST_F(HomePage, TheCoreErrorFollowsThePoll) {
  startMain();
  core::scriptAsync("main_get_error", {core::replyOk(core::str("The service failed to start"))});
  tick(DesktopHomePage::kPollMs);
  EXPECT_EQ(card(), "coreError");
  EXPECT_EQ(child<QLabel>("helpCardContent")->text(), "The service failed to start");
  EXPECT_EQ(child("helpCardButton"), nullptr);
  EXPECT_EQ(child("helpCardTitle"), nullptr);
  core::scriptAsync("main_get_error", {core::replyOk(core::str(""))});
  tick(DesktopHomePage::kPollMs);
  EXPECT_EQ(card(), "");
}

TEST_F(HomePage, ApproveModeClickHasNoRefreshAndCopiesNothing) {
  startMain();
  auto& server = *ffi()->serverModel;
  server.serverPasswd = "abc123";
  server.approveMode = "password";
  Q_EMIT server.changed();
  QTest::qWait(5);
  EXPECT_NE(child("homePasswordRefresh"), nullptr);
  EXPECT_NE(child("homePasswordEdit"), nullptr);
  QGuiApplication::clipboard()->setText("before");
  bridge_test::doubleClick(child("homePasswordField"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "abc123");

  server.approveMode = "click";
  Q_EMIT server.changed();
  QTest::qWait(5);
  EXPECT_EQ(child("homePasswordRefresh"), nullptr);
  QGuiApplication::clipboard()->setText("before");
  bridge_test::doubleClick(child("homePasswordField"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
}

TEST_F(HomePage, TheBoardsButtonsOpenTheSettingsAtTheirPage) {
  startMain();
  auto settingsPage = [&] {
    return dynamic_cast<DesktopSettingPage*>(engine().shell().mainTabPage()->tabView()->pageView()->currentWidget());
  };
  child<QAbstractButton>("homePasswordEdit")->click();
  QTest::qWait(5);
  ASSERT_NE(settingsPage(), nullptr);
  EXPECT_EQ(settingsPage()->selectedTab(), SettingsTabKey::safety);
  engine().ui().tabs().jumpToByKey("Home");
  child<QAbstractButton>("homeIdSettings")->click();  // selects the open tab
  QTest::qWait(5);
  EXPECT_EQ(engine().ui().tabs().length(), 2);
  EXPECT_NE(settingsPage(), nullptr);
}

TEST_F(HomePage, SettingsDisabledHidesOnlyTheChangeButton) {
  core::scriptSync("is_disable_settings", core::boolean(true));
  startMain();
  EXPECT_EQ(child("homePasswordEdit"), nullptr);
  EXPECT_NE(child("homePasswordRefresh"), nullptr);
}

TEST_F(HomePage, IncomingOnlyFollowsTheMeasuredLeftPane) {
  core::scriptSync("is_incoming_only", core::boolean(true));
  core::setStoredOption(core::Store::Builtin, "quit-button-text", "   ");
  startMain();
  EXPECT_EQ(home()->connectionPage(), nullptr);
  EXPECT_EQ(child("homeLeftPaneFrame")->width(), 280);
  EXPECT_NE(child("homeStatusDivider"), nullptr);
  EXPECT_NE(home()->leftPane()->findChild<OnlineStatusWidget*>(), nullptr);
  EXPECT_EQ(card(), "quit");
  EXPECT_EQ(child<QPushButton>("homeQuitButton")->text(), "Quit");  // blanks fall back
  tick(DesktopHomePage::kResizeDelayMs);
  const QSize stored = *engine().registry().find<QSize>(kIncomingOnlyHomeSizeTag);
  EXPECT_EQ(window()->size(), incomingOnlyHomeWindowSize(stored));
  EXPECT_EQ(stored.width(), 280);
  EXPECT_GT(stored.height(), 100);
  save("home-incoming-only");

  // A taller card grows the window 300 ms after the slot was built, not before.
  const QSize before = window()->size();
  core::scriptSync("main_is_installed", core::boolean(true));
  core::scriptSync("main_is_installed_daemon", core::boolean(false));
  rebuild();
  EXPECT_EQ(card(), "installDaemon");
  tick(DesktopHomePage::kResizeDelayMs - 1);
  EXPECT_EQ(window()->size(), before);
  tick(1);
  EXPECT_GT(window()->height(), before.height());
  EXPECT_EQ(window()->width(), before.width());
  // The same size again: no new resize.
  const QSize grown = window()->size();
  window()->setFixedSize(grown.width(), grown.height() + 7);  // a resize from elsewhere
  rebuild();
  tick(DesktopHomePage::kResizeDelayMs);
  EXPECT_EQ(window()->height(), grown.height() + 7);
}

TEST_F(HomePage, OutgoingOnlyHasNoBoardsAndItsGearOpensTheSettings) {
  core::scriptSync("is_outgoing_only", core::boolean(true));
  core::scriptSync("main_is_can_screen_recording", core::boolean(false));
  startMain();
  EXPECT_EQ(child("homeIdField"), nullptr);
  EXPECT_EQ(child("homePasswordField"), nullptr);
  EXPECT_EQ(child("homeTitle"), nullptr);
  EXPECT_EQ(child<QLabel>("homeTip")->text(), "outgoing_only_desk_tip");
  EXPECT_EQ(card(), "");  // no screen-recording card here
  auto* gear = child<QAbstractButton>("homeSettingsGear");
  ASSERT_NE(gear, nullptr);
  gear->click();
  EXPECT_EQ(engine().ui().tabs().length(), 2);
}

// The pointer entering the page starts a check of the input block that the
// page does not await. Closing the window while that check sleeps on the
// clock, or waits for the core's answer, ends it there: nothing of it runs
// afterwards, and LeakSanitizer (at the end of the test's process) finds no
// frame of it left.
class HomeClosedWhileTheBlockCheckWaits : public HomePage, public ::testing::WithParamInterface<bool> {};

TEST_P(HomeClosedWhileTheBlockCheckWaits, NothingOfItRunsOrStays) {
  const bool onTheCore = GetParam();
  if (onTheCore) core::scriptAsync("main_check_mouse_time", {});  // never answered
  startMain();
  window()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
  const size_t pending = clock->pending();
  pointerArrives(home()->mapTo(window(), home()->rect().center()));
  ASSERT_TRUE(waitUntil([] { return !core::journalOf("main_check_mouse_time").empty(); }));
  // On the clock: the core answered and the check sleeps on it.
  if (!onTheCore) {
    ASSERT_TRUE(waitUntil([&] { return clock->pending() > pending; }));
  }
  ffi()->serverModel->stopPoll();
  host.reset();
  core::flush();
  QCoreApplication::processEvents();
  EXPECT_TRUE(core::journalOf("main_get_mouse_time").empty());
}

INSTANTIATE_TEST_SUITE_P(OnTheClockOrTheCore, HomeClosedWhileTheBlockCheckWaits, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WaitingForTheCore" : "Sleeping"; });

// Coming back to the application looks at the remote mouse again, as
// pointer entry does: the page is shielded while the peer just moved it.
TEST_F(HomePage, ComingBackToTheApplicationRechecksTheInputBlock) {
  core::setStoredOption(core::Store::Global, "access-mode", "view");  // the page may be blocked
  startMain();
  window()->show();
  ASSERT_FALSE(home()->blockInput());
  core::scriptAsync("main_get_mouse_time", {core::replyOk(core::f64(double(clock->nowMs())))});
  QApplicationStateChangeEvent left(Qt::ApplicationInactive), resumed(Qt::ApplicationActive);
  QCoreApplication::sendEvent(qApp, &left);
  QCoreApplication::sendEvent(qApp, &resumed);
  ASSERT_TRUE(waitUntil([&] {
    tick(20);
    return home()->blockInput();
  }));
  auto* shield = child("remote-block-mask");
  ASSERT_NE(shield, nullptr);
  EXPECT_TRUE(shield->isVisible());
}

// While a remote user moves this machine's mouse the page is dimmed and
// shut: a click on its help card's button asks the core nothing and opens
// nothing. Once the pointer left and came back with the remote mouse
// still, the same click goes through.
TEST_F(HomePage, ARemotelyBlockedPageTakesNoClick) {
  core::scriptSync("main_is_can_screen_recording", core::boolean(false));
  core::setStoredOption(core::Store::Global, "access-mode", "view");  // the page may be blocked
  startMain();
  window()->resize(900, 600);
  window()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
  ASSERT_EQ(card(), "screenRecording");
  auto* configure = child<common::FixedWidthButton>("helpCardButton");
  ASSERT_NE(configure, nullptr);
  QWindow* handle = window()->windowHandle();
  const QPoint at = configure->mapTo(window(), configure->rect().center());
  auto promptsAsked = [] {
    size_t n = 0;
    for (const auto& a : core::journalOf("main_is_can_screen_recording")) n += a.args["prompt"] == true;
    return n;
  };
  // The peer moved the mouse just now; the pointer arrives over the page.
  core::scriptAsync("main_get_mouse_time", {core::replyOk(core::f64(double(clock->nowMs())))});
  pointerArrives(at);
  ASSERT_TRUE(waitUntil([&] {
    tick(20);
    return home()->blockInput();
  }));
  auto* mask = child("remote-block-mask");
  ASSERT_NE(mask, nullptr);
  EXPECT_TRUE(mask->isVisible());
  const QColor dimmed = window()->grab(QRect(at, QSize(1, 1))).toImage().pixelColor(0, 0);
  QTest::mouseClick(handle, Qt::LeftButton, {}, at);
  tick(0);
  EXPECT_EQ(promptsAsked(), 0u) << "the click reached the page";
  EXPECT_TRUE(opened.urls.empty());
  // Away (over the window's tab bar) and back, the remote mouse quiet for a
  // second: the click goes through.
  QTest::mouseMove(handle, QPoint(at.x(), mask->mapTo(window(), QPoint(0, 0)).y() - 2));
  ASSERT_TRUE(waitUntil([&] { return !home()->blockInput(); }));
  core::scriptAsync("main_get_mouse_time", {core::replyOk(core::f64(double(clock->nowMs() - 1000)))});
  pointerArrives(at);
  tick(200);
  ASSERT_FALSE(home()->blockInput());
  EXPECT_FALSE(mask->isVisible());
  const QColor clear = window()->grab(QRect(at, QSize(1, 1))).toImage().pixelColor(0, 0);
  EXPECT_GT(clear.lightness(), dimmed.lightness()) << "the page was not dimmed while blocked";
  QTest::mouseClick(handle, Qt::LeftButton, {}, at);
  ASSERT_TRUE(waitUntil([&] {
    tick(0);
    return promptsAsked() > 0;
  }));
  EXPECT_EQ(opened.urls.size(), 1u);
}

class HomeLook : public HomePage, public ::testing::WithParamInterface<const char*> {};

TEST_P(HomeLook, Screenshot) {
  core::scriptSync("main_is_can_input_monitoring", core::boolean(false));
  startMain(GetParam());
  auto& server = *ffi()->serverModel;
  server.serverId = "123456789";
  server.serverPasswd = "k7x2pq";
  Q_EMIT server.changed();
  window()->resize(900, 600);
  QTest::qWait(20);
  EXPECT_EQ(card(), "inputMonitoring");
  EXPECT_EQ(child<QLineEdit>("homeIdField")->text(), "123 456 789");
  save(QString("home-") + GetParam());
}

INSTANTIATE_TEST_SUITE_P(Themes, HomeLook, ::testing::Values("light", "dark"));

}  // namespace

#include "home_page_test.moc"

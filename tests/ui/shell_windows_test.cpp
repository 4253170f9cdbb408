// The shell's windows in one process through the stand-in host: start-up of
// each window kind, sessions opened as tabs or windows, reuse of hidden
// windows, saved positions, the closing of the last tab, the tab menu, the
// close confirmation, window coordinates and the end of the UI when no
// window is shown any more.
#include <algorithm>
#include <iterator>
#include <set>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUuid>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/desktop_multi_window.h"
#include "base/native_model.h"
#include "base/window_state.h"
#include "bridge_test_support.h"
#include "common/shell_services.h"
#include "common/widgets/delayed_tooltip.h"
#include "common/widgets/dialog.h"
#include "common/widgets/session_dialogs.h"
#include "common/widgets/shared_widgets.h"
#include "common/window_positions.h"
#include "desktop/pages/session_tab_page.h"
#include "desktop/widgets/popup_menu.h"
#include "host.h"
#include "main.h"
#include "models/model.h"
#include "stand_in_core.h"
#include "utils/multi_window_manager.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;
using ui::WindowType;

namespace {

// The calls from `first` on, without the connection-status poll (it runs on
// a timer, so how often it came depends on how fast the machine started) and
// without text lookups (every label asks for its translation as it is made).
std::vector<std::string> callsAfter(const std::string& first) {
  std::vector<std::string> out;
  bool on = false;
  for (const auto& e : core::journal()) {
    if (e.call == first) on = true;
    if (on && e.call != "main_get_connect_status" && e.call != "translate") out.push_back(e.call);
  }
  return out;
}

class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    core::scriptSync("main_get_displays", core::str(R"([{"x":0,"y":0,"w":1920,"h":1080}])"));
    silentPeer();
  }
  void TearDown() override { core::reset(); }
  // The window's own logic: the sessions of its pages hear nothing from the
  // peer, so the tests set what the window reads of a page themselves.
  static void silentPeer() {
    core::scriptPeer([](const std::string&, const std::vector<int32_t>&) { return std::vector<core::Msg>{}; });
  }

  void startMain(QStringList args = {}) {
    host.createMain(args);
    ASSERT_TRUE(bridge_test::run(host.start(0)));
  }
  ui::AppEngine* engine(int64_t id) { return dynamic_cast<ui::AppEngine*>(host.engine(id)); }
  ui::AppShell& main() { return engine(0)->shell(); }
  ui::KelvoranMultiWindowManager& manager() { return main().manager(); }
  ui::SessionTabWindow* tabs(int64_t id) {
    auto* e = engine(id);
    return e && e->started() ? e->shell().sessionWindow() : nullptr;
  }
  bool run(QCoro::Task<> task) { return bridge_test::run(task); }
  template <class T>
  bool run(QCoro::Task<T> task) {
    return waitUntil([&] { return task.isReady(); });
  }
  QStringList peersOf(int64_t id) { return tabs(id) ? tabs(id)->peerIds() : QStringList{}; }
  bool windowUp(int64_t id) {
    return waitUntil([&] { return tabs(id) != nullptr && tabs(id)->window()->isVisible(); });
  }
  void setTabsOption(bool on) { core::setStoredOption(core::Store::Local, "enable-open-new-connections-in-tabs", on ? "" : "N"); }

  stand_in::Host host{stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine}};
};

TEST_F(Shell, EachWindowKindStartsInItsOrder) {
  startMain();
  auto calls = callsAfter("main_init");
  // The window's server model asks whether the options are in sync once
  // it is made; when that falls between the calls below is the core's timing.
  EXPECT_EQ(std::erase(calls, "option_synced"), 1u);
  const std::vector<std::string> started{"main_init", "is_custom_client", "main_get_local_option", "main_get_local_option",
                                      "is_custom_client", "main_check_connect_status",
                                      // the service's start, then the incoming clients
                                      "main_start_service", "cm_get_clients_state",
                                      // the address book's two switches and its cache, the group
                                      // cache (no token stored)
                                      "main_get_local_option", "main_get_local_option", "main_get_local_option",
                                      "main_get_local_option",
                                      // the signed-in user's refresh: accounts allowed, no token stored,
                                      // so the address book's and the groups' pulls stop at once
                                      "is_disable_account", "main_get_local_option", "is_disable_ab",
                                      "is_disable_group_panel", "is_incoming_only",
                                      "is_disable_settings", "is_incoming_only", "is_outgoing_only",
                                      // the home page's left pane: the build kinds, the preset password,
                                      // the tip and the password board
                                      "is_incoming_only", "is_incoming_only", "is_outgoing_only", "is_custom_client",
                                      "is_preset_password", "is_outgoing_only", "is_disable_settings",
                                      "main_get_buildin_option",
                                      // the home tab's connection page: the sort choice, the peer tabs'
                                      // restrictions and options, the card layout, its texts, the
                                      // server kind, the recent list, the build kind, the status line
                                      "get_local_ui_option", "main_get_local_option", "is_disable_ab",
                                      "is_disable_account", "is_disable_group_panel", "is_disable_account",
                                      "get_local_ui_option", "get_local_ui_option", "get_local_ui_option",
                                      "get_local_ui_option", "main_is_option_fixed",
                                      "main_get_local_option",  // the address book's tag panel shown or not
                                      "main_is_using_public_server", "main_load_recent_peers", "is_outgoing_only",
                                      // the home page's boards again and its help card (the stand-in
                                      // grants no screen recording)
                                      "is_disable_settings", "is_custom_client", "is_outgoing_only", "is_incoming_only",
                                      "main_is_can_screen_recording", "main_get_buildin_option", "is_incoming_only", "is_incoming_only",
                                      "main_get_buildin_option", "main_get_env", "is_outgoing_only", "is_incoming_only",
                                      "get_local_ui_option"};
  ASSERT_GE(calls.size(), started.size());
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + static_cast<long>(started.size())), started);
  // Then, queued: the status line's text, the last remote ID after the first
  // frame, the server model's first poll and the home page's first poll
  // (the ID, the core's error, the service switch).
  // On a slow machine later rounds of the polls (and the password settings
  // they read) may have begun too: their calls may follow, nothing else.
  std::multiset<std::string> queued(calls.begin() + static_cast<long>(started.size()), calls.end());
  std::erase_if(queued, [](const std::string& c) { return c == "is_disable_settings"; });  // the password board again once the ID arrived, if it did
  const std::multiset<std::string> firstRound{"is_incoming_only", "main_get_app_name_sync", "main_get_error",
                                              "main_get_last_remote_id", "main_get_my_id", "main_get_option"};
  EXPECT_TRUE(std::includes(queued.begin(), queued.end(), firstRound.begin(), firstRound.end()))
      << fmt::format("{}", fmt::join(queued, " "));
  std::multiset<std::string> later;
  std::set_difference(queued.begin(), queued.end(), firstRound.begin(), firstRound.end(),
                      std::inserter(later, later.end()));
  const std::set<std::string> polled{"is_incoming_only", "main_get_error", "main_get_my_id", "main_get_option",
                                     "main_get_temporary_password"};
  for (const auto& c : later) EXPECT_TRUE(polled.contains(c)) << c;
  std::vector<std::string> uiKeys;
  for (const auto& e : core::journalOf("get_local_ui_option")) uiKeys.push_back(e.args["k"]);
  EXPECT_EQ(uiKeys.at(0), "peer-sorting");
  EXPECT_EQ(uiKeys.back(), "wm_Main");  // the window's frame, once the page is built
  EXPECT_TRUE(main().window()->isVisible());
  EXPECT_EQ(manager().activeWindows(), (std::set<int64_t>{0}));

  core::reset();
  ASSERT_TRUE(run(manager().newFileTransfer("42", std::nullopt, "", QString("pw"))));
  ASSERT_TRUE(windowUp(1));
  const auto session = callsAfter("main_init");
  const auto at = [&](const char* call) { return std::find(session.begin(), session.end(), call) - session.begin(); };
  EXPECT_LT(at("main_get_app_name_sync"), at("get_local_ui_option"));  // the title, then the saved frame
  EXPECT_LT(at("get_local_ui_option"), static_cast<long>(session.size()));
  EXPECT_EQ(core::globalStreamAppTypes().back(), "file transfer");
  EXPECT_EQ(engine(1)->window()->windowTitle(), "42 - File Transfer - Qexa Remote Support");
  EXPECT_EQ(peersOf(1), QStringList{"42"});
  QWidget* page = tabs(1)->pageAt(0);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->objectName(), "file-manager-page");

  // The core's "theme" event switches a session window's theme mode.
  struct ThemeCase {
    const char* event;
    ui::ThemeMode mode;
  } themes[] = {{R"({"name":"theme","dark":"dark"})", ui::ThemeMode::dark},
                {R"({"name":"theme"})", ui::ThemeMode::dark},
                {R"({"name":"theme","dark":"light"})", ui::ThemeMode::light},
                {R"({"name":"theme","dark":"blue"})", ui::ThemeMode::system}};
  auto& shell = engine(1)->shell();
  int probes = 0;
  engine(1)->platformFFI().registerEventHandler("probe", "probe", [&probes](ui::GlobalEvent) -> QCoro::Task<> {
    ++probes;
    co_return;
  });
  for (const auto& t : themes) {
    const int before = probes;
    core::postGlobalEvent(t.event, "file transfer");
    core::postGlobalEvent(R"({"name":"probe"})", "file transfer");  // handled after the theme event
    ASSERT_TRUE(waitUntil([&] { return probes > before; })) << t.event;
    EXPECT_EQ(shell.themeMode(), t.mode) << t.event;
  }
}

TEST_F(Shell, RemoteDesktopsOpenAsTabsOrWindowsAsTheOptionSays) {
  startMain();
  setTabsOption(true);
  ASSERT_TRUE(run(manager().newRemoteDesktop("111", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(windowUp(1));
  ASSERT_TRUE(run(manager().newRemoteDesktop("222", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(waitUntil([&] { return peersOf(1).size() == 2; }));
  EXPECT_EQ(peersOf(1), (QStringList{"111", "222"}));
  EXPECT_EQ(host.subWindowIds(), std::vector<int64_t>{1});
  // One window and tabs on: no probe, the session goes to the window.
  ASSERT_TRUE(run(manager().newRemoteDesktop("111", std::nullopt, "", std::nullopt)));
  EXPECT_EQ(peersOf(1), (QStringList{"111", "222"}));
  EXPECT_EQ(tabs(1)->currentIndex(), 0);

  setTabsOption(false);
  ASSERT_TRUE(run(manager().newRemoteDesktop("222", std::nullopt, "", std::nullopt)));  // has a tab: selected
  EXPECT_EQ(host.subWindowIds(), std::vector<int64_t>{1});
  EXPECT_EQ(tabs(1)->currentIndex(), 1);
  ASSERT_TRUE(run(manager().newRemoteDesktop("333", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(windowUp(2));
  EXPECT_EQ(peersOf(2), QStringList{"333"});
  EXPECT_EQ(manager().windowsOf(WindowType::RemoteDesktop), (std::vector<int64_t>{1, 2}));
  // A new window of ID n is 1280 + 20n by 720 + 20n, its decorations
  // included, as far as the screen's available area allows (this screen is
  // 800 wide).
  QWidget* w = engine(2)->window();
  EXPECT_EQ(w->frameGeometry().size(), QSize(1320, 760).boundedTo(w->screen()->availableGeometry().size()));
}

TEST_F(Shell, FileTransfersShareAWindowAndTerminalsDoNot) {
  startMain();
  setTabsOption(false);
  ASSERT_TRUE(run(manager().newFileTransfer("1", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(windowUp(1));
  ASSERT_TRUE(run(manager().newFileTransfer("2", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(waitUntil([&] { return peersOf(1).size() == 2; }));
  ASSERT_TRUE(run(manager().newTerminal("1", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(windowUp(2));
  ASSERT_TRUE(run(manager().newTerminal("2", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(windowUp(3));
  ASSERT_TRUE(run(manager().newTerminal("2", std::nullopt, "", std::nullopt)));  // its selected tab: raised
  EXPECT_EQ(manager().windowsOf(WindowType::Terminal), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(manager().windowsOf(WindowType::FileTransfer), (std::vector<int64_t>{1}));
}

TEST_F(Shell, AHiddenWindowIsReusedAndTheLastWindowEndsTheUi) {
  startMain();
  setTabsOption(false);
  ASSERT_TRUE(run(manager().newRemoteDesktop("111", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(windowUp(1));
  // Closing the last tab hides the window; the main window marks it inactive.
  tabs(1)->closeTab(0);
  ASSERT_TRUE(waitUntil([&] { return manager().inactiveWindows().contains(1); }));
  EXPECT_TRUE(engine(1)->window()->isHidden());
  EXPECT_EQ(manager().activeWindows(), (std::set<int64_t>{0}));

  ASSERT_TRUE(run(manager().newRemoteDesktop("222", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(waitUntil([&] { return peersOf(1) == QStringList{"222"}; }));
  EXPECT_EQ(host.subWindowIds(), std::vector<int64_t>{1});
  EXPECT_TRUE(manager().activeWindows().contains(1));
  EXPECT_TRUE(waitUntil([&] { return engine(1)->window()->isVisible(); }));  // the window raises itself

  QSignalSpy terminate(&host, &stand_in::Host::terminateRequested);
  main().window()->close();  // hidden only: window 1 is still shown
  ASSERT_TRUE(waitUntil([&] { return manager().activeWindows() == std::set<int64_t>{1}; }));
  EXPECT_TRUE(main().window()->isHidden());
  EXPECT_FALSE(manager().inactiveWindows().contains(0));
  EXPECT_EQ(terminate.count(), 0);
  engine(1)->window()->close();  // the window's close button: hidden, then nothing is shown
  ASSERT_TRUE(waitUntil([&] { return terminate.count() == 1; }));
  EXPECT_TRUE(host.terminated());
  // The window's frame was saved before it was closed, for the kind and its peer.
  EXPECT_TRUE(core::storedOption(core::Store::LocalUi, "wm_RemoteDesktop").has_value());
}

TEST_F(Shell, PositionsAreSavedOnceASecondAndRestoredOnScreen) {
  startMain();
  auto& positions = main().positions();
  QWidget* w = main().window();
  for (int x : {10, 20, 30}) {
    w->move(x, 40);
    ASSERT_TRUE(run(positions.saveWindowPosition(WindowType::Main)));
  }
  EXPECT_TRUE(positions.savePending());
  EXPECT_FALSE(core::storedOption(core::Store::LocalUi, "wm_Main").has_value());
  ASSERT_TRUE(waitUntil([&] { return !positions.savePending() && !positions.writing(); }));
  EXPECT_EQ(core::journalOf("set_local_ui_option").size(), 1u);
  const auto saved = ui::LastWindowPosition::loadFromString(QString::fromStdString(*core::storedOption(core::Store::LocalUi, "wm_Main")));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->offsetWidth, w->frameGeometry().x());
  EXPECT_EQ(saved->width, w->width());
  EXPECT_EQ(saved->isMaximized, false);

  // A frame inside the screen is restored; one that is not is centred.
  core::setStoredOption(core::Store::LocalUi, "wm_Main", ui::LastWindowPosition{700, 500, 100, 120, false, false}.toString().toStdString());
  ASSERT_TRUE(run(positions.restoreWindowPosition(WindowType::Main)));
  EXPECT_EQ(w->size(), QSize(700, 500));
  EXPECT_EQ(w->pos(), QPoint(100, 120));
  core::setStoredOption(core::Store::LocalUi, "wm_Main", ui::LastWindowPosition{700, 500, 5000, 120, false, false}.toString().toStdString());
  ASSERT_TRUE(run(positions.restoreWindowPosition(WindowType::Main)));
  EXPECT_NE(w->pos().x(), 5000);

  // The environment switch turns restoring off.
  core::scriptSync("main_get_env", core::str("1"));
  core::setStoredOption(core::Store::LocalUi, "wm_Main", ui::LastWindowPosition{640, 480, 0, 0, false, false}.toString().toStdString());
  ASSERT_TRUE(run(positions.restoreWindowPosition(WindowType::Main)));
  EXPECT_EQ(w->size(), QSize(700, 500));
}

TEST_F(Shell, ConnectNormalisesTheIdAndSessionWindowsAskTheMainWindow) {
  startMain();
  ASSERT_TRUE(run(main().connect("12 34/r")));
  ASSERT_TRUE(windowUp(1));
  EXPECT_EQ(peersOf(1), QStringList{"1234"});
  EXPECT_EQ(core::journalOf("main_handle_relay_id").at(0).args["id"], "1234/r");
  // From a session window the main window opens it.
  ASSERT_TRUE(run(engine(1)->shell().connect("55 5", false, false, false, false, true)));
  ASSERT_TRUE(windowUp(2));
  EXPECT_EQ(manager().windowsOf(WindowType::PortForward), std::vector<int64_t>{2});
  EXPECT_EQ(peersOf(2), QStringList{"555"});
  EXPECT_TRUE(engine(2)->args().startJson.contains(R"("isRDP":true)"));
  // The shared-password flag travels with "connect" to the main window.
  ASSERT_TRUE(run(engine(1)->shell().connect("66", false, true, false, false, false, QString("pw"), true)));
  ASSERT_TRUE(windowUp(3));
  EXPECT_TRUE(engine(3)->args().startJson.contains(R"("isSharedPassword":true)")) << engine(3)->args().startJson.toStdString();
}

TEST_F(Shell, LinksOpenTheirSessionsWithTheirLoginMethod) {
  startMain();
  struct Case {
    const char* link;
    bool taken;
    WindowType kind;
    const char* startJsonHas;  // a text of the session window's start JSON
  } cases[] = {
      {"qexa://file-transfer/123?password=pw&request-approval=true", true, WindowType::FileTransfer,
       R"("loginMethod":"request-approval")"},
      {"qexa://terminal-admin/77", true, WindowType::Terminal, R"("id":"77")"},
      {"qexa://ab/x", false, WindowType::Unknown, ""},
      {"qexa://config/x", false, WindowType::Unknown, ""},
  };
  for (const auto& c : cases) {
    const auto before = host.subWindowIds().size();
    EXPECT_EQ(main().handleUriLink(std::nullopt, std::nullopt, QString(c.link)), c.taken) << c.link;
    if (!c.taken) continue;
    ASSERT_TRUE(waitUntil([&] { return host.subWindowIds().size() == before + 1; })) << c.link;
    const int64_t id = host.subWindowIds().back();
    ASSERT_TRUE(windowUp(id));
    EXPECT_EQ(engine(id)->shell().plan().windowType, c.kind) << c.link;
    EXPECT_TRUE(engine(id)->args().startJson.contains(c.startJsonHas)) << engine(id)->args().startJson.toStdString();
    EXPECT_FALSE(engine(id)->args().startJson.contains("\"pw\"")) << c.link;  // dropped with request-approval
  }
  EXPECT_EQ(core::journalOf("main_set_env").size(), 1u);  // the administrator terminal
  // An empty link only brings the main window to the front.
  main().window()->hide();
  EXPECT_TRUE(main().handleUriLink(std::nullopt, std::nullopt, QString("qexa:///")));
  EXPECT_TRUE(main().window()->isVisible());
}

TEST_F(Shell, ClosingAllSavesEveryWindowButOnlyTheLastTerminal) {
  startMain();
  ASSERT_TRUE(run(manager().newRemoteDesktop("1", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(run(manager().newTerminal("2", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(run(manager().newTerminal("3", std::nullopt, "", std::nullopt)));
  for (int64_t id : {1, 2, 3}) ASSERT_TRUE(windowUp(id));
  ASSERT_TRUE(run(manager().closeAllSubWindows()));
  ASSERT_TRUE(waitUntil([&] { return host.subWindowIds().empty(); }));
  EXPECT_TRUE(manager().windowsOf(WindowType::Terminal).empty());
  EXPECT_EQ(manager().activeWindows(), (std::set<int64_t>{0}));
  std::vector<std::string> saved;
  for (const auto& e : core::journalOf("set_local_ui_option")) saved.push_back(e.args["k"]);
  EXPECT_EQ(saved, (std::vector<std::string>{"wm_RemoteDesktop", "wm_Terminal"}));
  // The remote desktop's frame is also kept for its peer.
  EXPECT_TRUE(core::storedOption(core::Store::PeerUi, "wm_RemoteDesktop", "1").has_value());
}

TEST_F(Shell, PortForwardWindowsCheckTheirArgumentsAndKeepTheSelection) {
  startMain();
  ASSERT_TRUE(run(manager().newPortForward("a", false, std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(windowUp(1));
  auto send = [&](const QString& method, const QString& arg) {
    auto f = engine(0)->multiWindow().invokeMethod(1, method, arg);
    EXPECT_TRUE(waitUntil([&] { return f.isDone(); }));
    return f;
  };
  for (const char* bad : {"not json", R"({"id":"b"})", R"({"id":7,"isRDP":true})", R"({"id":"b","isRDP":"yes"})"})
    EXPECT_TRUE(send("new_port_forward", bad).hasError()) << bad;
  EXPECT_EQ(peersOf(1), QStringList{"a"});
  EXPECT_FALSE(send("new_port_forward", R"({"id":"b","isRDP":true})").hasError());
  EXPECT_EQ(peersOf(1), (QStringList{"a", "b"}));
  tabs(1)->controller().jumpTo(1);
  send("new_port_forward", R"({"id":"a","isRDP":false})");  // exists: the selection stays
  EXPECT_EQ(tabs(1)->currentIndex(), 1);
  EXPECT_FALSE(send("active_session", "a").value().isValid());  // not answered by port-forward windows
}

TEST_F(Shell, SessionWindowsStartAtTheirSavedFrameOrOnTheirScreen) {
  host.setScreens(std::vector<QRect>{QRect(0, 0, 1920, 1080)});  // the screen the core reports
  startMain();
  // Without a frame of the peer's own, window 1 showing display 1 moves by 30 + 30.
  core::setStoredOption(core::Store::LocalUi, "wm_RemoteDesktop",
                        ui::LastWindowPosition{800, 600, 100, 100, false, false}.toString().toStdString());
  const QString monitor = R"({"window_id":0,"peer_id":"p","display":1,"display_count":2,"window_type":1})";
  auto opened = engine(0)->multiWindow().invokeMethod(0, "open_monitor_session", monitor);
  ASSERT_TRUE(windowUp(1));
  // The frame as saved, decorations included, whether the window showed
  // before or after the frame was set.
  ASSERT_TRUE(waitUntil([&] { return engine(1)->window()->frameGeometry() == QRect(160, 160, 800, 600); }))
      << engine(1)->window()->frameGeometry().x();
  EXPECT_TRUE(engine(1)->args().startJson.contains(R"("displays":[1])"));

  // All displays of a peer with three, placed on a given screen and then in full screen.
  const QString all =
      R"({"window_id":1,"peer_id":"q","display":-1,"display_count":3,"window_type":1,"screen_rect":{"l":1920,"t":0,"r":3840,"b":1080}})";
  engine(0)->multiWindow().invokeMethod(0, "open_monitor_session", all);
  ASSERT_TRUE(windowUp(2));
  EXPECT_TRUE(engine(2)->args().startJson.contains(R"("displays":[0,1,2])"));
  EXPECT_TRUE(engine(2)->args().startJson.contains(R"("tab_window_id":1)"));
  ASSERT_TRUE(waitUntil([&] { return engine(2)->shell().fullscreen(); }));
  EXPECT_EQ(engine(2)->shell().positions().lastWindowPosition(), std::nullopt);  // nothing restored at start
}

TEST_F(Shell, TheUpdateCheckStartsASecondAfterTheMainWindow) {
  QElapsedTimer sinceStart;
  sinceStart.start();
  startMain();
  ASSERT_TRUE(waitUntil([&] { return !core::journalOf("main_get_software_update_url").empty(); }));
  EXPECT_GE(sinceStart.elapsed(), 1000);  // never sooner, however fast the window came up
  core::postGlobalEvent(R"({"name":"check_software_update_finish","url":"https://example.invalid/new"})", "main");
  ASSERT_TRUE(waitUntil([&] { return !main().updateUrl().isEmpty(); }));
  EXPECT_EQ(main().updateUrl(), "https://example.invalid/new");
}

TEST_F(Shell, LaunchOptionsOpenTheirSessionAndHideTheMainWindow) {
  startMain({"--connect", "777", "--password", "pw"});
  ASSERT_TRUE(windowUp(1));
  EXPECT_EQ(peersOf(1), QStringList{"777"});
  EXPECT_TRUE(main().window()->isHidden());
}

}  // namespace

namespace {
// Answers the close questions as scripted and counts them.
struct ScriptedClose : ui::ShellServices {
  bool confirm = true, cancelAudit = false;
  int *confirms, *audits;
  ScriptedClose(int* c, int* a) : confirms(c), audits(a) {}
  QCoro::Task<bool> confirmCloseTabs(ui::WindowShell&) override {
    ++*confirms;
    co_return confirm;
  }
  QCoro::Task<bool> auditDialogCancelled(ui::WindowShell&, QString) override {
    ++*audits;
    co_return cancelAudit;
  }
};
}  // namespace

TEST_F(Shell, ClosingASessionWindowAsksAsItsTabsAndTheOptionSay) {
  struct Case {
    int tabs;
    const char* confirmOption;
    bool confirm, cancelAudit;
    int confirms, audits;
    bool closes;
  } cases[] = {
      {1, "", true, false, 0, 1, true},    // one tab: the audit dialog only
      {1, "", true, true, 0, 1, false},    // cancelled there: the window stays
      {3, "", false, false, 1, 0, false},  // several: asked once, Cancel keeps all three
      {3, "Y", true, false, 1, 0, true},
      {2, "N", false, false, 0, 0, true},  // confirmation switched off
  };
  startMain();
  setTabsOption(true);
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.tabs) + " tabs, option \"" + c.confirmOption + "\"";
    core::setStoredOption(core::Store::Local, "enable-confirm-closing-tabs", c.confirmOption);
    for (int i = 0; i < c.tabs; ++i)
      ASSERT_TRUE(run(manager().newRemoteDesktop(QString::number(100 + i), std::nullopt, "", std::nullopt)));
    ASSERT_TRUE(windowUp(1)) << what;
    ASSERT_TRUE(waitUntil([&] { return static_cast<int>(peersOf(1).size()) == c.tabs; })) << what;
    int confirms = 0, audits = 0;
    auto services = std::make_unique<ScriptedClose>(&confirms, &audits);
    services->confirm = c.confirm;
    services->cancelAudit = c.cancelAudit;
    engine(1)->shell().setServices(std::move(services));
    ASSERT_TRUE(run(tabs(1)->windowCloseRequested())) << what;
    EXPECT_EQ(confirms, c.confirms) << what;
    EXPECT_EQ(audits, c.audits) << what;
    if (c.closes) {
      EXPECT_TRUE(waitUntil([&] { return manager().inactiveWindows().contains(1); })) << what;
      EXPECT_EQ(tabs(1)->tabCount(), 0) << what;
    } else {
      EXPECT_EQ(tabs(1)->tabCount(), c.tabs) << what;
      EXPECT_TRUE(engine(1)->window()->isVisible()) << what;
      auto yes = std::make_unique<ScriptedClose>(&confirms, &audits);
      engine(1)->shell().setServices(std::move(yes));
      ASSERT_TRUE(run(tabs(1)->windowCloseRequested()));  // a yes closes it
      ASSERT_TRUE(waitUntil([&] { return manager().inactiveWindows().contains(1); })) << what;
    }
  }
}

TEST_F(Shell, ATabsCloseButtonOffersTheAuditDialogFirst) {
  startMain();
  setTabsOption(true);
  for (const char* id : {"111", "222"})
    ASSERT_TRUE(run(manager().newRemoteDesktop(id, std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(windowUp(1));
  ASSERT_TRUE(waitUntil([&] { return peersOf(1).size() == 2; }));
  int confirms = 0, audits = 0;
  auto services = std::make_unique<ScriptedClose>(&confirms, &audits);
  auto* script = services.get();
  engine(1)->shell().setServices(std::move(services));
  auto closeButtonOf = [&](int tab) {
    auto tabsInBar = tabs(1)->tabView()->tabWidgets();
    return tab < static_cast<int>(tabsInBar.size()) ? tabsInBar[tab]->findChild<QAbstractButton*>("tabClose") : nullptr;
  };
  // The bar is the window's tab strip: one tab widget per session, the selected last one.
  ASSERT_EQ(tabs(1)->tabView()->tabWidgets().size(), 2u);
  EXPECT_EQ(tabs(1)->currentIndex(), 1);
  script->cancelAudit = true;
  ASSERT_NE(closeButtonOf(0), nullptr);
  closeButtonOf(0)->click();
  ASSERT_TRUE(waitUntil([&] { return audits == 1; }));
  EXPECT_EQ(peersOf(1), (QStringList{"111", "222"}));
  script->cancelAudit = false;
  closeButtonOf(0)->click();
  ASSERT_TRUE(waitUntil([&] { return peersOf(1) == QStringList{"222"}; }));
  EXPECT_EQ(tabs(1)->currentIndex(), 0);
  closeButtonOf(0)->click();  // the last tab: the window hides and the main window hears of it
  ASSERT_TRUE(waitUntil([&] { return manager().inactiveWindows().contains(1); }));
  EXPECT_TRUE(engine(1)->window()->isHidden());
  EXPECT_EQ(audits, 3);
  EXPECT_EQ(confirms, 0);
}

// A page whose session asks for a note at the end: closing its tab shows
// the note first; Escape cancels the close, OK lets it go on.
class NotePage : public QWidget, public ui::common::SessionPage {
 public:
  explicit NotePage(std::shared_ptr<ui::FFI> ffi) : _ffi(std::move(ffi)) {}
  std::shared_ptr<ui::FFI> ffi() const override { return _ffi; }

 private:
  std::shared_ptr<ui::FFI> _ffi;
};
class NotePageServices : public ui::ShellServices {
 public:
  QWidget* createSessionPage(ui::WindowShell& shell, WindowType, const QVariantMap& params, QWidget* parent) override {
    auto ffi = ui::FFI::create(shell.engine());
    ffi->id = params.value("id").toString();
    auto* page = new NotePage(std::move(ffi));
    page->setParent(parent);
    return page;
  }
};

TEST_F(Shell, ClosingATabAsksForTheNoteItsSessionWants) {
  startMain();
  setTabsOption(true);
  ASSERT_TRUE(run(manager().newRemoteDesktop("111", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(windowUp(1));
  engine(1)->shell().setServices(std::make_unique<NotePageServices>());
  ASSERT_TRUE(run(manager().newRemoteDesktop("222", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(waitUntil([&] { return peersOf(1).size() == 2; }));
  core::setStoredOption(core::Store::Local, "allow-ask-for-note", "Y");
  core::scriptSync("session_get_audit_server_sync", core::str("http://127.0.0.1:1"));
  core::scriptSync("session_get_audit_guid", core::str("g-1"));
  core::scriptSync("will_session_close_close_session", core::boolean(true));
  // The note is a dialog of the second tab's session.
  auto* second = dynamic_cast<ui::common::SessionPage*>(tabs(1)->controller().state().tabs.at(1).page.data());
  ASSERT_NE(second, nullptr);
  auto& dialogs = second->ffi()->dialogManager();
  auto closeSecond = [&] {
    auto bar = tabs(1)->tabView()->tabWidgets();
    ASSERT_EQ(bar.size(), 2u);
    bar[1]->findChild<QAbstractButton*>("tabClose")->click();
  };
  closeSecond();
  ASSERT_TRUE(waitUntil([&] { return !dialogs.tags().empty(); }));
  QTest::keyClick(dialogs.dialogWidget(dialogs.tags().front()), Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return dialogs.tags().empty(); }));
  EXPECT_EQ(peersOf(1), (QStringList{"111", "222"}));
  closeSecond();
  ASSERT_TRUE(waitUntil([&] { return !dialogs.tags().empty(); }));
  QTest::keyClick(dialogs.dialogWidget(dialogs.tags().front()), Qt::Key_Return);
  EXPECT_TRUE(waitUntil([&] { return peersOf(1) == QStringList{"111"}; }));
}

TEST_F(Shell, RemoteDesktopWindowsAnswerDisplaySessionAndCachedDataCalls) {
  startMain();
  setTabsOption(true);
  ASSERT_TRUE(run(manager().newRemoteDesktop("111", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(windowUp(1));
  auto send = [&](const QString& method, const QString& arg) {
    auto f = engine(0)->multiWindow().invokeMethod(1, method, arg);
    EXPECT_TRUE(waitUntil([&] { return f.isDone(); })) << method.toStdString();
    return f.hasError() ? QVariant() : f.value();
  };
  // A new session needs a JSON object with a text "id".
  auto raw = [&](const QString& arg) {
    auto f = engine(0)->multiWindow().invokeMethod(1, "new_remote_desktop", arg);
    EXPECT_TRUE(waitUntil([&] { return f.isDone(); }));
    return f.hasError();
  };
  for (const char* bad : {"not json", R"({"id":7})", R"(["222"])"}) EXPECT_TRUE(raw(bad)) << bad;
  EXPECT_EQ(peersOf(1), QStringList{"111"});
  // In full screen, a new session leaves it.
  send("set_fullscreen", "true");
  ASSERT_TRUE(engine(1)->shell().fullscreen());
  EXPECT_FALSE(raw(R"({"id":"444"})"));
  EXPECT_FALSE(engine(1)->shell().fullscreen());
  EXPECT_TRUE(waitUntil([&] { return !engine(1)->window()->isFullScreen(); }));
  tabs(1)->controller().closeBy(QString("444"));
  const QString uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  send("new_remote_desktop", QString(R"({"id":"222","session_id":"%1","display":1})").arg(uuid));
  ASSERT_EQ(peersOf(1), (QStringList{"111", "222"}));
  // A given session ID is kept in lower case; a tab without one gets a fresh UUID.
  const QStringList entries = send("get_session_id_list", "").toString().split(';');
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[1], "222," + uuid.toLower());
  EXPECT_FALSE(QUuid(entries[0].section(',', 1)).isNull());
  EXPECT_EQ(ui::validSessionId(QString("not a uuid")), "");

  struct DisplayCase {
    const char* arg;
    bool found;
  } displays[] = {{R"({"id":"222","display":1})", true},
                  {R"({"id":"222","display":0})", false},
                  {R"({"id":"111","display":1})", false},
                  {R"({"id":"222","display":"1"})", false},
                  {"not json", false}};
  for (const auto& d : displays) {
    tabs(1)->controller().jumpTo(0);
    EXPECT_EQ(send("active_display_session", d.arg).toBool(), d.found) << d.arg;
    EXPECT_EQ(tabs(1)->currentIndex(), d.found ? 1 : 0) << d.arg;
  }

  // Cached data: none without a tab or from a page without a session; with
  // "close" the tab goes but the session is kept for the asking window.
  core::reset();
  EXPECT_FALSE(send("get_cached_session_data", R"({"id":"333","close":true})").isValid());
  EXPECT_FALSE(send("get_cached_session_data", R"({"id":"222","close":true})").isValid());
  EXPECT_EQ(peersOf(1), (QStringList{"111", "222"}));
  QPointer<QWidget> page = tabs(1)->pageAt(1);
  page->setProperty("cachedSessionData", R"({"peerInfo":{}})");
  EXPECT_EQ(send("get_cached_session_data", R"({"id":"222","close":false})").toString(), R"({"peerInfo":{}})");
  EXPECT_EQ(peersOf(1), (QStringList{"111", "222"}));
  EXPECT_EQ(send("get_cached_session_data", R"({"id":"222","close":true})").toString(), R"({"peerInfo":{}})");
  EXPECT_EQ(peersOf(1), QStringList{"111"});
  if (page) { EXPECT_EQ(page->property("closeSessionOnDispose"), QVariant(false)); }

  // The tab menu's move: the main window opens a new window with the same session.
  const QString sessionOf111 = entries[0].section(',', 1);
  tabs(1)->moveTabToNewWindow("111");
  ASSERT_TRUE(windowUp(2));
  ASSERT_TRUE(waitUntil([&] { return peersOf(2) == QStringList{"111"}; }));
  auto f = engine(0)->multiWindow().invokeMethod(2, "get_session_id_list", QString());
  ASSERT_TRUE(waitUntil([&] { return f.isDone(); }));
  EXPECT_EQ(f.value().toString(), "111," + sessionOf111);
}

TEST_F(Shell, TheRemoteSessionCountFollowsTheTabs) {
  startMain();
  setTabsOption(true);
  ASSERT_TRUE(run(manager().newRemoteDesktop("111", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(windowUp(1));
  EXPECT_EQ(tabs(1)->remoteCount(), 1);
  ASSERT_TRUE(run(manager().newRemoteDesktop("222", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(waitUntil([&] { return tabs(1)->remoteCount() == 2; }));
  // The selected session is the core's current one and names the window.
  core::reset();
  tabs(1)->controller().jumpTo(0);
  EXPECT_TRUE(waitUntil([&] { return engine(1)->window()->windowTitle() == "111 - Remote Desktop - Qexa Remote Support"; }));
  ASSERT_TRUE(waitUntil([&] { return !core::journalOf("set_cur_session_id").empty(); }));
  EXPECT_EQ(QString::fromStdString(core::journalOf("set_cur_session_id").back().args["sessionId"]),
            tabs(1)->pageAt(0)->property("sessionId").toString());
  tabs(1)->controller().closeBy(QString("111"));  // the bar's own removal reports it too
  EXPECT_EQ(tabs(1)->remoteCount(), 1);
  EXPECT_TRUE(waitUntil([&] { return engine(1)->window()->windowTitle() == "222 - Remote Desktop - Qexa Remote Support"; }));
  auto f = engine(0)->multiWindow().invokeMethod(1, "onDestroy", QString());
  ASSERT_TRUE(waitUntil([&] { return f.isDone(); }));
  EXPECT_EQ(tabs(1)->remoteCount(), 0);
}

// A tab names its peer's host from the peer's stored record; a peer with
// nothing stored has an empty record, which names none and logs nothing.
TEST_F(Shell, TabsNameThePeersHostFromItsStoredRecord) {
  startMain();
  setTabsOption(true);
  core::setPeerRecord("42", nlohmann::ordered_json{{"info", {{"hostname", "box"}}}});
  const auto titled = [&](const char* title) {
    return waitUntil([&] { return engine(1)->window()->windowTitle() == title; });
  };
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run(manager().newRemoteDesktop("7", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(windowUp(1));
  EXPECT_TRUE(titled("7 - Remote Desktop - Qexa Remote Support"));
  ASSERT_TRUE(run(manager().newRemoteDesktop("42", std::nullopt, "", std::nullopt)));
  EXPECT_TRUE(titled("42@box - Remote Desktop - Qexa Remote Support"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("Failed to get hostname"), std::string::npos) << err;
  QStringList labels;
  for (auto* tab : tabs(1)->tabView()->tabWidgets()) labels << tab->findChild<QLabel*>("tabLabel")->text();
  EXPECT_EQ(labels, (QStringList{"7", "42@box"}));
}

// Dialogs of a session window close the tab of their own session, on the
// controller the window shows.
TEST_F(Shell, ASessionWindowsDialogsCloseItsOwnTabs) {
  startMain();
  setTabsOption(true);
  ASSERT_TRUE(run(manager().newRemoteDesktop("111", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(windowUp(1));
  ASSERT_TRUE(run(manager().newRemoteDesktop("222", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(waitUntil([&] { return peersOf(1).size() == 2; }));
  const QString second = tabs(1)->pageAt(1)->property("sessionId").toString();
  ui::common::closeConnection(&engine(1)->ui().tabs(), second);
  EXPECT_EQ(peersOf(1), QStringList{"111"});
}

// Window coordinates: a remote-desktop window answers with its frame and
// its selected session's coordinates, nothing while the session does not
// know its displays or the window is hidden; the main window gathers the
// other shown windows' answers for the one asking.
TEST_F(Shell, RemoteWindowCoordsGoThroughTheMainWindow) {
  startMain();
  setTabsOption(false);
  ASSERT_TRUE(run(manager().newRemoteDesktop("a", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(run(manager().newRemoteDesktop("b", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(windowUp(1));
  ASSERT_TRUE(windowUp(2));
  auto coordsFrom = [&](int64_t id) {
    std::optional<std::vector<ui::RemoteWindowCoords>> out;
    auto task = engine(id)->shell().manager().getOtherRemoteWindowCoordsFromMain().then(
        [&out](std::vector<ui::RemoteWindowCoords> v) { out = std::move(v); });
    EXPECT_TRUE(waitUntil([&] { return out.has_value(); }));
    return out.value_or(std::vector<ui::RemoteWindowCoords>{});
  };
  EXPECT_TRUE(coordsFrom(2).empty());  // window 1's session knows no displays yet

  QWidget* page = tabs(1)->pageAt(0);
  page->setProperty("remoteRect", QRectF(0, 0, 1920, 1080));
  page->setProperty("canvas", QVariantMap{{"scale", 0.5}});
  page->setProperty("cursorCoords", QVariantMap{{"offset_x", 7}});
  tabs(2)->pageAt(0)->setProperty("remoteRect", QRectF(0, 0, 640, 480));
  const auto got = coordsFrom(2);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].remoteRect, QRectF(0, 0, 1920, 1080));
  EXPECT_EQ(got[0].windowRect, QRectF(engine(1)->window()->frameGeometry()));
  EXPECT_EQ(got[0].canvas.scale, 0.5);
  EXPECT_EQ(got[0].cursor.offset.x(), 7);
  const auto other = coordsFrom(1);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].remoteRect, QRectF(0, 0, 640, 480));

  auto ask = [&](int64_t id, const QString& arg) {
    auto f = engine(0)->multiWindow().invokeMethod(id, "remote_window_coords", arg);
    EXPECT_TRUE(waitUntil([&] { return f.isDone(); }));
    return f.hasError() ? QVariant() : f.value();
  };
  EXPECT_FALSE(ask(0, "not a number").isValid());
  EXPECT_EQ(ask(0, "2").toString().count("remoteRect"), 1);
  engine(1)->window()->hide();
  EXPECT_FALSE(ask(1, "").isValid());
}

TEST_F(Shell, TheTabMenuOpensOnceThePeerIsKnownAndMovesATab) {
  startMain();
  setTabsOption(true);
  for (const char* id : {"111", "222"})
    ASSERT_TRUE(run(manager().newRemoteDesktop(id, std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(windowUp(1));
  ASSERT_TRUE(waitUntil([&] { return peersOf(1).size() == 2; }));
  auto* view = tabs(1)->tabView();
  auto rightPress = [&](int tab) {
    QApplication::processEvents();
    QTest::mousePress(view->tabWidgets().at(tab), Qt::RightButton, {}, QPoint(5, 5));
    return dynamic_cast<ui::PopupMenu*>(view->rightMenu());
  };
  EXPECT_EQ(rightPress(0), nullptr);  // no peer information yet
  tabs(1)->pageAt(0)->setProperty("peerInfo", QVariantMap{{"platform", "Windows"}});
  tabs(1)->pageAt(0)->setProperty("fingerprint", "ab:cd");
  auto* menu = rightPress(0);
  ASSERT_NE(menu, nullptr);
  auto entry = [&](ui::PopupMenu* m, const QString& text) -> QWidget* {
    for (auto* row : m->items())
      if (auto* l = row->findChild<QLabel*>(); l && l->text() == text) return row;
    return nullptr;
  };
  ASSERT_NE(entry(menu, "Hide Toolbar"), nullptr);
  QTest::mouseClick(entry(menu, "Copy Fingerprint"), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "ab:cd");
  QTest::mouseClick(entry(rightPress(0), "Hide Toolbar"), Qt::LeftButton);
  EXPECT_TRUE(tabs(1)->pageAt(0)->property("toolbarHidden").toBool());
  ASSERT_NE(entry(rightPress(0), "Show Toolbar"), nullptr);
  // The move: a new window shows the session, the old tab goes with the cached data.
  tabs(1)->pageAt(0)->setProperty("cachedSessionData", R"({"peerInfo":{}})");
  QTest::mouseClick(entry(rightPress(0), "Move tab to new window"), Qt::LeftButton);
  ASSERT_TRUE(windowUp(2));
  EXPECT_EQ(peersOf(2), QStringList{"111"});
  auto f = engine(2)->multiWindow().invokeMethod(1, "get_cached_session_data", R"({"id":"111","close":true})");
  ASSERT_TRUE(waitUntil([&] { return f.isDone(); }));
  EXPECT_EQ(peersOf(1), QStringList{"222"});
  // With one tab left there is no move entry; "Close" closes the tab and the window.
  tabs(1)->pageAt(0)->setProperty("peerInfo", QVariantMap{{"platform", "Linux"}});
  menu = rightPress(0);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(entry(menu, "Move tab to new window"), nullptr);
  QTest::mouseClick(entry(menu, "Close"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return manager().inactiveWindows().contains(1); }));
  EXPECT_EQ(tabs(1)->tabCount(), 0);
}

// The default close question of a window with several tabs is the tab
// bar's confirmation; clearing its box switches it off for later closes.
TEST_F(Shell, ClosingSeveralTabsAsksWithTheConfirmationDialog) {
  startMain();
  setTabsOption(true);
  for (const char* id : {"1", "2", "3"})
    ASSERT_TRUE(run(manager().newRemoteDesktop(id, std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(windowUp(1));
  ASSERT_TRUE(waitUntil([&] { return peersOf(1).size() == 3; }));
  auto& dialogs = engine(1)->ui().dialogManager();
  auto dialog = [&]() -> QWidget* { return dialogs.tags().empty() ? nullptr : dialogs.dialogWidget(dialogs.tags().front()); };

  auto first = tabs(1)->windowCloseRequested();
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  QTest::mouseClick(dialog()->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return first.isReady(); }));
  EXPECT_EQ(peersOf(1), (QStringList{"1", "2", "3"}));
  EXPECT_TRUE(engine(1)->window()->isVisible());

  auto second = tabs(1)->windowCloseRequested();
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  dialog()->findChild<QCheckBox*>("confirmClosingTabs")->setChecked(false);
  QTest::mouseClick(dialog()->findChild<QPushButton*>("okButton"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return manager().inactiveWindows().contains(1); }));
  EXPECT_EQ(tabs(1)->tabCount(), 0);
  ASSERT_TRUE(waitUntil([&] { return core::storedOption(core::Store::Local, "enable-confirm-closing-tabs") == std::optional<std::string>("N"); }));

  // Asked no more: two new tabs close at once.
  for (const char* id : {"4", "5"})
    ASSERT_TRUE(run(manager().newRemoteDesktop(id, std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(waitUntil([&] { return peersOf(1).size() == 2; }));
  ASSERT_TRUE(run(tabs(1)->windowCloseRequested()));
  EXPECT_EQ(tabs(1)->tabCount(), 0);
  EXPECT_TRUE(dialogs.tags().empty());
}

TEST_F(Shell, TheAddButtonBringsTheMainWindowToTheFront) {
  startMain();
  ASSERT_TRUE(run(manager().newViewCamera("9", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(windowUp(1));
  main().window()->hide();
  auto* add = dynamic_cast<ui::common::ActionIcon*>(tabs(1)->tabView()->findChild<QWidget*>("addButton"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->size(), QSize(27, 27));
  // Its tooltip comes after a second of hovering.
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(add, &enter);
  ASSERT_TRUE(waitUntil([&] { return add->toolTip()->shown() != nullptr; }));
  EXPECT_EQ(add->toolTip()->shown()->text(), "New Connection");
  QTest::mouseClick(add, Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] { return main().window()->isVisible(); }));
}

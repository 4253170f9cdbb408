// The connection-manager window ("--cm") through the stand-in host and core
// on virtual time: a tab and a card per incoming client, the card's buttons
// and permission tiles behind the click-time check, the side page with the
// chat or the file log, the window rules (minimise after accept, closing
// after the last tab) and the sound input chooser. With QEXA_SCREENSHOT_DIR
// set, the window with two clients and an open chat is written there in
// the light and the dark theme (cm-light.png, cm-dark.png).
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "bridge_test_support.h"
#include "cm_client_json.h"
#include "common/widgets/audio_input.h"
#include "common/widgets/chat_page.h"
#include "desktop/pages/server_page.h"
#include "desktop/widgets/tabbar_widget.h"
#include "host.h"
#include "live.h"
#include "main.h"
#include "models/chat_model.h"
#include "models/model.h"
#include "models/server_model.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;
using nlohmann::json;

namespace {

using cm_test::clientJson;

TEST(CmPageWidths, SidePageAndPanelByWindowWidth) {
  struct Case {
    int width, side, panel;
  } cases[] = {{700, 400, 300}, {660, 400, 260}, {650, 400, 250}, {640, 340, 300},
               {500, 200, 300}, {300, 0, 300},   {280, 0, 280},   {250, 0, 250}};
  for (const auto& c : cases) EXPECT_EQ(ui::cmPageWidths(c.width), (ui::CmPageWidths{c.side, c.panel})) << c.width;
}

class CmWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    core::scriptSync("main_get_displays", core::str(R"([{"x":0,"y":0,"w":1920,"h":1080}])"));
  }
  void TearDown() override {
    if (auto* e = engine(); e && ffi()) ffi()->serverModel->stopPoll();
    core::flush();
    QTest::qWait(20);
    core::reset();
  }

  void start(const json& clients, const char* theme = "light") {
    core::setStoredOption(core::Store::Local, "theme", theme);
    core::setCmClients(clients);
    host.createMain({"--cm"});
    auto owned = std::make_unique<ui::VirtualScheduler>();
    owned->advance(1'000'000);  // a wall clock the core's click times can lie before
    clock = owned.get();
    engine()->setScheduler(std::move(owned));
    ASSERT_TRUE(bridge_test::run(host.start(0)));
    ASSERT_TRUE(waitUntil([&] { return server().tabController.length() == static_cast<int>(clients.size()); }));
    QTest::qWait(20);
  }
  ui::AppEngine* engine() { return dynamic_cast<ui::AppEngine*>(host.engine(0)); }
  std::shared_ptr<ui::FFI> ffi() { return ui::FFI::global(*engine()); }
  ui::ServerModel& server() { return *ffi()->serverModel; }
  ui::ChatModel& chat() { return *ffi()->chatModel; }
  QWidget* window() { return engine()->shell().window(); }
  template <class T = QWidget>
  T* child(const QString& name) {
    return dynamic_cast<T*>(window()->findChild<QWidget*>(name));
  }
  ui::ConnectionCard* card(int id) {
    for (auto* w : window()->findChildren<QWidget*>("connectionCard"))
      if (auto* c = dynamic_cast<ui::ConnectionCard*>(w); c && c->connId() == id) return c;
    return nullptr;
  }
  QAbstractButton* button(int id, const QString& name) {
    auto* c = card(id);
    return c ? dynamic_cast<QAbstractButton*>(c->findChild<QWidget*>(name)) : nullptr;
  }
  void select(int id) {
    server().tabController.jumpTo(server().indexOfId(id));
    QTest::qWait(10);
  }
  // Clicks and lets the click-time check run its 120 ms on the virtual clock
  // until the journal shows the call (or, for a dropped click, the check).
  bool clickUntil(QAbstractButton* b, const std::string& call) {
    if (b == nullptr) return false;
    b->click();
    return waitUntil([&] {
      clock->advance(5);
      return !core::journalOf(call).empty();
    });
  }
  void save(const QString& name) {
    const QByteArray dir = qgetenv("QEXA_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    window()->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(name + ".png"), "PNG");
  }

  stand_in::Host host{stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine}};
  ui::VirtualScheduler* clock = nullptr;
};

TEST_F(CmWindow, TwoClientsShowTwoTabsAndAcceptReachesTheCore) {
  start(json::array({clientJson(1, "111222333", false, "alice"), clientJson(2, "444555666", true, "bob")}));
  EXPECT_TRUE(child("cmClients")->isVisible());
  EXPECT_FALSE(child("cmWaiting")->isVisible());
  ASSERT_NE(card(1), nullptr);
  ASSERT_NE(card(2), nullptr);
  // The authorized client's card: disconnect; the waiting one: accept or cancel.
  select(2);
  EXPECT_NE(button(2, "cmDisconnect"), nullptr);
  EXPECT_EQ(button(2, "cmAccept"), nullptr);
  select(1);
  ASSERT_NE(button(1, "cmAccept"), nullptr);
  ASSERT_NE(button(1, "cmCancel"), nullptr);
  EXPECT_NE(window()->windowTitle().indexOf("111 222 333"), -1);

  // An injected click just before is dropped; a later one accepts.
  core::setCmClickTime(static_cast<double>(clock->nowMs() - 30));
  ASSERT_TRUE(clickUntil(button(1, "cmAccept"), "cm_get_click_time"));
  core::flush();
  QTest::qWait(20);
  EXPECT_TRUE(core::journalOf("cm_login_res").empty());
  core::setCmClickTime(0);
  ASSERT_TRUE(clickUntil(button(1, "cmAccept"), "cm_login_res"));
  const auto res = core::journalOf("cm_login_res");
  EXPECT_EQ(res[0].args["connId"], 1);
  EXPECT_EQ(res[0].args["res"], true);
  EXPECT_TRUE(server().clients[0]->authorized);
  ASSERT_TRUE(waitUntil([&] { return button(1, "cmDisconnect") != nullptr; }));
}

// A press on a card's button ends in its click while the window's clients
// change between press and release (another client connects, this one's
// state changes): the card is not made again under the pointer, which lost
// the click. The events go through the window, as the window system's do.
class CmHeldButton : public CmWindow {
 protected:
  void holdCancelWhile(const json& change, int clients) {
    ASSERT_NO_FATAL_FAILURE(start(json::array({clientJson(1, "111", false, "alice")})));
    select(1);
    QAbstractButton* cancel = button(1, "cmCancel");
    ASSERT_NE(cancel, nullptr);
    QWindow* shown = window()->windowHandle();
    ASSERT_NE(shown, nullptr);
    const QPoint at = cancel->mapTo(window(), cancel->rect().center());
    QTest::mousePress(shown, Qt::LeftButton, {}, at);
    ASSERT_TRUE(cancel->isDown());
    core::addCmClient(change);
    ASSERT_TRUE(waitUntil([&] {
      return server().tabController.length() == clients &&
             server().clients[0]->privacyMode == change.value("privacy_mode", false);
    }));
    QTest::qWait(20);
    QTest::mouseRelease(shown, Qt::LeftButton, {}, at);
    EXPECT_TRUE(waitUntil([&] {
      clock->advance(5);
      return !core::journalOf("cm_close_connection").empty();
    })) << "the click was lost";
  }
};

TEST_F(CmHeldButton, AnotherClientConnects) { holdCancelWhile(clientJson(2, "222", false, "bob"), 2); }

TEST_F(CmHeldButton, ThisClientsStateChanges) {
  json changed = clientJson(1, "111", false, "alice");
  changed["privacy_mode"] = true;
  holdCancelWhile(changed, 1);
}

TEST_F(CmWindow, RemovingTheLastTabClosesTheWindow) {
  start(json::array({clientJson(1, "111", true, "alice"), clientJson(2, "222", true, "bob")}));
  ASSERT_TRUE(window()->isVisible());
  core::removeCmClient(1, true);
  ASSERT_TRUE(waitUntil([&] { return server().tabController.length() == 1; }));
  EXPECT_TRUE(window()->isVisible());
  core::removeCmClient(2, true);
  ASSERT_TRUE(waitUntil([&] { return !window()->isVisible(); }));
  EXPECT_TRUE(server().clients.empty());
}

// Closing the window closes every connection and the window-wide
// container, and only then ends the process.
TEST_F(CmWindow, ClosingTheWindowClosesTheConnectionsAndTheContainer) {
  start(json::array({clientJson(1, "111", true, "alice"), clientJson(2, "222", true, "bob")}));
  const std::string sessionId = ffi()->sessionId.toString(QUuid::WithoutBraces).toStdString();
  window()->close();
  ASSERT_TRUE(waitUntil([&] { return host.terminated(); }));
  std::vector<int> closed;
  for (const auto& c : core::journalOf("cm_close_connection")) closed.push_back(c.args["connId"].get<int>());
  EXPECT_EQ(closed, (std::vector<int>{1, 2}));
  EXPECT_TRUE(ffi()->closed);
  const auto sessions = core::journalOf("session_close");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].args["sessionId"], sessionId);
}

// The buttons of a waiting login by approve mode and elevation.
TEST_F(CmWindow, WaitingLoginButtonsFollowApproveModeAndElevation) {
  struct Case {
    const char* approve;
    bool canElevate, showElevation;
    const char* hideElevate;
    bool accept, acceptAndElevate;
  } cases[] = {{"", true, true, "", true, true},          {"password", true, true, "", false, false},
               {"click", false, true, "", true, false},   {"", true, false, "", true, false},
               {"", true, true, "Y", true, false}};
  int id = 0;
  start(json::array({clientJson(++id, "100", false, "c")}));
  for (const auto& c : cases) {
    core::setStoredOption(core::Store::Global, "approve-mode", c.approve);
    core::setStoredOption(core::Store::Builtin, "hide-elevate-button-in-accept-window", c.hideElevate);
    core::scriptSync("cm_can_elevate", core::boolean(c.canElevate));
    ASSERT_TRUE(bridge_test::run(server().updatePasswordModel()));
    server().showElevation = !c.showElevation;
    server().setShowElevation(c.showElevation);
    QTest::qWait(5);
    EXPECT_EQ(button(id, "cmAccept") != nullptr, c.accept) << c.approve;
    EXPECT_NE(button(id, "cmCancel"), nullptr);
    EXPECT_EQ(button(id, "cmAcceptAndElevate") != nullptr, c.acceptAndElevate) << c.approve << c.canElevate;
  }
  // Accepting with elevation: the login, the elevation and no elevation offered any more.
  core::setStoredOption(core::Store::Global, "approve-mode", "");
  core::setStoredOption(core::Store::Builtin, "hide-elevate-button-in-accept-window", "");
  core::scriptSync("cm_can_elevate", core::boolean(true));
  ASSERT_TRUE(bridge_test::run(server().updatePasswordModel()));
  card(id)->rebuild();
  ASSERT_TRUE(clickUntil(button(id, "cmAcceptAndElevate"), "cm_elevate_portable"));
  EXPECT_FALSE(server().showElevation);
  EXPECT_EQ(core::journalOf("cm_login_res").size(), 1u);
  ASSERT_TRUE(waitUntil([&] { return button(id, "cmDisconnect") != nullptr; }));
  EXPECT_EQ(button(id, "cmElevate"), nullptr);
}

// The permission board by client type, the privacy tile and the switch
// that locks the tiles.
TEST_F(CmWindow, PermissionTilesByTypeAndTheirSwitch) {
  json camera = clientJson(2, "222", true, "cam");
  camera["is_view_camera"] = true;
  json file = clientJson(3, "333", true, "files");
  file["is_file_transfer"] = true;
  core::scriptSync("main_supported_privacy_mode_impls", core::str("[]"));
  start(json::array({clientJson(1, "111", true, "desk"), camera, file}));
  auto tiles = [&](int id) {
    std::vector<QString> names;
    if (auto* c = card(id))
      for (auto* w : c->findChildren<QWidget*>())
        if (w->objectName().startsWith("cmTile-")) names.push_back(w->objectName().mid(7));
    return names;
  };
  EXPECT_EQ(tiles(1), (std::vector<QString>{"keyboard", "clipboard", "audio", "file", "restart", "recording"}));
  EXPECT_EQ(tiles(2), (std::vector<QString>{"audio", "recording"}));
  EXPECT_TRUE(tiles(3).empty());
  EXPECT_NE(card(3)->findChild<QWidget*>("cmFileLogButton"), nullptr);
  EXPECT_NE(card(1)->findChild<QWidget*>("cmChatButton"), nullptr);

  select(1);
  auto* keyboard = dynamic_cast<QAbstractButton*>(card(1)->findChild<QWidget*>("cmTile-keyboard"));
  ASSERT_TRUE(clickUntil(keyboard, "cm_switch_permission"));
  const auto sw = core::journalOf("cm_switch_permission");
  EXPECT_EQ(sw[0].args["connId"], 1);
  EXPECT_EQ(sw[0].args["name"], "keyboard");
  EXPECT_EQ(sw[0].args["enabled"], false);
  EXPECT_FALSE(server().clients[0]->keyboard);

  core::setStoredOption(core::Store::Builtin, "enable-perm-change-in-accept-window", "N");
  core::scriptSync("main_supported_privacy_mode_impls", core::str(R"([["privacy_mode_impl_mag","x"]])"));
  card(1)->rebuild();
  EXPECT_EQ(tiles(1).back(), "privacy_mode");
  for (auto* w : card(1)->findChildren<QWidget*>())
    if (w->objectName().startsWith("cmTile-")) { EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString(); }
}

// Disconnected clients: no board, "Close" removes them and the last one
// closes the window; the connected time counts only while connected.
TEST_F(CmWindow, ConnectedTimeCountsWhileConnectedAndCloseEndsTheLast) {
  start(json::array({clientJson(1, "111", true, "alice")}));
  clock->advance(3000);
  EXPECT_EQ(card(1)->connectedSeconds(), 3);
  server().onClientRemove(nlohmann::ordered_json{{"id", "1"}, {"close", "false"}});
  QTest::qWait(5);
  clock->advance(2000);
  EXPECT_EQ(card(1)->connectedSeconds(), 3);
  EXPECT_EQ(card(1)->findChild<QWidget*>("cmPermissions"), nullptr);
  EXPECT_EQ(button(1, "cmDisconnect"), nullptr);
  ASSERT_TRUE(clickUntil(button(1, "cmClose"), "cm_get_clients_length"));
  EXPECT_EQ(core::journalOf("cm_remove_disconnected_connection").at(0).args["connId"], 1);
  // The window's close, once the connections are closed, ends the process.
  ASSERT_TRUE(waitUntil([&] { return host.terminated(); }));
}

// "Close" on the last client: the window closes with its tab, and the
// core's count of the clients left comes only as the host ends the window,
// its wait queued behind the engine's end. Nothing of the card's wait is
// used after the engine went (the sanitizer would say so).
TEST_F(CmWindow, TheLastCloseEndsNoWaitAfterTheEngine) {
  core::setLiveSettings({.on = true});
  core::scriptAsync("cm_get_clients_length", {});  // answered below
  start(json::array({clientJson(1, "111", true, "alice")}));
  server().onClientRemove(nlohmann::ordered_json{{"id", "1"}, {"close", "false"}});
  QTest::qWait(5);
  ASSERT_TRUE(clickUntil(button(1, "cmClose"), "cm_get_clients_length"));
  ASSERT_TRUE(waitUntil([&] { return host.terminated(); }));
  ASSERT_NE(host.engine(0), nullptr) << "the window went before the count's answer could come";
  auto& hub = engine()->hub();
  ASSERT_TRUE(core::postNow(core::journalOf("cm_get_clients_length").at(0).port, core::replyOk(core::i64(0))));
  // Delivered: its waiter is queued behind the host's end of the window.
  QCoreApplication::sendPostedEvents(&hub, 0);
  ASSERT_TRUE(waitUntil([&] { return host.engine(0) == nullptr; }));
}

// A connection that ends before its request was answered (the peer gave
// up, or the operator's Cancel) shows as ended, as an answered one does:
// "Disconnected", and "Close" as its only button.
TEST_F(CmWindow, AnEndedConnectionShowsEndedWhateverItsState) {
  start(json::array({clientJson(1, "111", false, "alice"), clientJson(2, "222", true, "bob")}));
  for (const char* id : {"1", "2"}) server().onClientRemove(nlohmann::ordered_json{{"id", id}, {"close", "false"}});
  QTest::qWait(5);
  for (const int id : {1, 2}) {
    SCOPED_TRACE(id == 1 ? "waiting" : "authorized");
    auto* status = card(id)->findChild<QLabel*>("cmStatus");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), "Disconnected");
    EXPECT_NE(button(id, "cmClose"), nullptr);
    for (const char* gone : {"cmAccept", "cmCancel", "cmDisconnect", "cmAcceptAndElevate"})
      EXPECT_EQ(button(id, gone), nullptr) << gone;
  }
}

// The working core answers the operator's controls as a real one: a
// switched permission and an accepted login keep their values through the
// next reload of the list, the peer answers a chat message, "Disconnect"
// ends the connection (its card shows it disconnected until "Close" takes
// it away) and a refused login leaves the core's list, so no reload brings
// it back.
TEST_F(CmWindow, TheWorkingCoreAnswersTheOperatorsControls) {
  core::setLiveSettings({.on = true});
  start(json::array({clientJson(1, "111", true, "alice"), clientJson(2, "222", false, "bob"),
                     clientJson(5, "555", false, "erin")}));
  auto poll = [&](size_t length) {
    return waitUntil([&] {
      clock->advance(ui::ServerModel::kPollMs);
      const auto checks = core::journalOf("cm_check_clients_length");
      return !checks.empty() && checks.back().args["length"] == length;
    });
  };
  // The tile's colour as drawn: blue while on, grey while off.
  auto tileIsOn = [&](int id, const char* permission) {
    auto* tile = card(id) ? card(id)->findChild<QWidget*>(QString("cmTile-") + permission) : nullptr;
    if (tile == nullptr) return std::optional<bool>();
    const QColor c = tile->grab().toImage().pixelColor(4, tile->height() / 2);
    return std::optional<bool>(c.blue() > c.red() + 100);
  };
  select(1);
  ASSERT_EQ(tileIsOn(1, "clipboard"), true);
  ASSERT_TRUE(clickUntil(dynamic_cast<QAbstractButton*>(card(1)->findChild<QWidget*>("cmTile-clipboard")),
                         "cm_switch_permission"));
  ASSERT_TRUE(waitUntil([&] { return tileIsOn(1, "clipboard") == false; }));
  select(2);
  ASSERT_TRUE(clickUntil(button(2, "cmAccept"), "cm_login_res"));
  ASSERT_TRUE(waitUntil([&] { return button(2, "cmDisconnect") != nullptr; }));
  // A fourth connection comes without an event: the poll's count differs
  // and the window reloads the core's list.
  auto list = core::cmClients();
  list.push_back(clientJson(3, "333", true, "carol"));
  core::setCmClients(list);
  ASSERT_TRUE(poll(4));
  ASSERT_TRUE(waitUntil([&] { return server().tabController.length() == 4 && card(3) != nullptr; }));
  core::flush();
  QTest::qWait(20);
  select(1);
  EXPECT_EQ(tileIsOn(1, "clipboard"), false);
  select(2);
  EXPECT_NE(button(2, "cmDisconnect"), nullptr);
  EXPECT_EQ(button(2, "cmAccept"), nullptr);

  // A chat message to alice: her peer answers in the conversation.
  select(1);
  ASSERT_TRUE(clickUntil(button(1, "cmChatButton"), "cm_get_click_time"));
  ui::ChatPage* page = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    clock->advance(5);  // the click-time check
    page = dynamic_cast<ui::ChatPage*>(child("chat-page"));
    return page != nullptr && page->isVisible();
  }));
  page->input()->setPlainText("are you there?");
  ASSERT_TRUE(clickUntil(page->sendButton(), "cm_send_chat"));
  ASSERT_TRUE(waitUntil([&] {
    const auto texts = page->bubbleTexts();
    return texts.size() == 2 && texts[1]->text() == QString::fromStdString(core::cmPeerReply("are you there?"));
  }));

  // Disconnect: the card shows the connection ended, then "Close" takes it away.
  ASSERT_TRUE(clickUntil(button(1, "cmDisconnect"), "cm_close_connection"));
  ASSERT_TRUE(waitUntil([&] { return button(1, "cmClose") != nullptr && button(1, "cmDisconnect") == nullptr; }));
  ASSERT_TRUE(clickUntil(button(1, "cmClose"), "cm_remove_disconnected_connection"));
  ASSERT_TRUE(waitUntil([&] { return card(1) == nullptr; }));

  // Erin's login refused: she is gone for good.
  server().sendLoginResponse(server().clients[static_cast<size_t>(server().indexOfId(5))], false);
  ASSERT_TRUE(waitUntil([&] { return card(5) == nullptr && !core::journalOf("cm_login_res").empty(); }));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(poll(2));
  core::flush();
  QTest::qWait(20);
  EXPECT_EQ(card(5), nullptr);
  EXPECT_EQ(server().tabController.length(), 2);
  EXPECT_EQ(core::cmClients().size(), 2u);
}

// The minimise 3 s after an accepted client is cancelled by a move over the tabs.
TEST_F(CmWindow, PointerOverTheTabsKeepsTheWindowFromMinimising) {
  start(json::array({clientJson(1, "111", false, "alice")}));
  server().addConnection(nlohmann::ordered_json{{"name", "add_connection"}, {"client", clientJson(1, "111", true, "alice").dump()}});
  ASSERT_TRUE(server().cmHiddenTimer);
  QWidget* bar = child<ui::DesktopTab>("cmTabs")->bar();
  QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &move);
  EXPECT_FALSE(server().cmHiddenTimer);
  clock->advance(ui::ServerModel::kMinimizeAfterAcceptMs);
  EXPECT_FALSE(window()->isMinimized());
}

// A reload of the client list (a client gone from the core's list, one it
// cannot read) leaves the other cards as they are: their connected time
// goes on, shown on the card, and the selected tab stays.
TEST_F(CmWindow, AReloadKeepsTheCardsTheirTimeAndTheSelectedTab) {
  start(json::array({clientJson(1, "111", true, "alice"), clientJson(2, "222", true, "bob"),
                     clientJson(3, "333", true, "carol")}));
  select(1);
  clock->advance(5000);
  auto* first = card(1);
  ASSERT_EQ(first->connectedSeconds(), 5);
  // The card's time as drawn: its label, shown in the window.
  auto timeShows = [&](int id, int seconds) {
    return waitUntil([&] {
      auto* c = card(id);
      auto* time = c ? c->findChild<QLabel*>("cmTime") : nullptr;
      return time && time->isVisibleTo(window()) && time->text() == ui::common::formatDurationToTime(seconds);
    });
  };
  ASSERT_TRUE(timeShows(1, 5));
  // One poll after another, each waited for until the core saw its check
  // with the given length.
  auto poll = [&](size_t length) {
    return waitUntil([&] {
      clock->advance(ui::ServerModel::kPollMs);
      const auto checks = core::journalOf("cm_check_clients_length");
      return !checks.empty() && checks.back().args["length"] == length;
    });
  };

  // Carol's connection leaves the core's list without an event.
  core::setCmClients(json::array({clientJson(1, "111", true, "alice"), clientJson(2, "222", true, "bob")}));
  ASSERT_TRUE(poll(2));
  EXPECT_EQ(server().tabController.length(), 2);
  EXPECT_EQ(card(1), first);
  EXPECT_EQ(server().tabController.selected(), 0);
  EXPECT_GT(first->connectedSeconds(), 5);  // counted on, not from 0
  EXPECT_TRUE(timeShows(1, first->connectedSeconds()));

  // An entry the window cannot read: skipped once, and the counters go on.
  core::setCmClients(json::array({clientJson(1, "111", true, "alice"), clientJson(2, "222", true, "bob"), json{{"id", 9}}}));
  ASSERT_TRUE(poll(3));  // counted with the skipped one
  core::flush();
  QTest::qWait(20);  // the answers to checks sent before it
  const size_t reloads = core::journalOf("cm_get_clients_state").size();
  const int before = first->connectedSeconds();
  for (int i = 0; i < 6; ++i) {
    const size_t checks = core::journalOf("cm_check_clients_length").size();
    clock->advance(ui::ServerModel::kPollMs);
    ASSERT_TRUE(waitUntil([&] { return core::journalOf("cm_check_clients_length").size() > checks; }));
  }
  core::flush();
  QTest::qWait(20);
  EXPECT_EQ(core::journalOf("cm_get_clients_state").size(), reloads);
  EXPECT_EQ(card(1), first);
  EXPECT_EQ(first->connectedSeconds(), before + 3);
  EXPECT_TRUE(timeShows(1, before + 3));
  EXPECT_EQ(server().tabController.selected(), 0);
  EXPECT_EQ(server().tabController.length(), 2);
}

// A chat message brings the minimised window back to the front, also when
// its chat is open already (the window minimises 3 s after an accept).
TEST_F(CmWindow, AChatMessageBringsTheMinimisedWindowToTheFront) {
  start(json::array({clientJson(1, "111", true, "alice")}));
  core::postGlobalEvent(json{{"name", "chat_server_mode"}, {"id", "1"}, {"text", "hello"}}.dump(), "cm");
  ASSERT_TRUE(waitUntil([&] { return window()->width() == 700 && chat().isShowCMSidePage(); }));
  window()->showMinimized();
  ASSERT_TRUE(waitUntil([&] { return window()->isMinimized(); }));
  core::postGlobalEvent(json{{"name", "chat_server_mode"}, {"id", "1"}, {"text", "are you there?"}}.dump(), "cm");
  ASSERT_TRUE(waitUntil([&] { return !window()->isMinimized() && window()->isVisible(); }));
  auto* page = dynamic_cast<ui::ChatPage*>(child("chat-page"));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(waitUntil([&] { return page->bubbleTexts().size() == 2 && page->isVisible(); }));
}

// A reload that removes the selected client hands the chat, the title and
// the file log to the client now selected: a message typed then reaches
// that client. A send whose connection ends during the click check is
// refused with a reason shown, and the typed text stays.
TEST_F(CmWindow, AReloadThatRemovesTheSelectedClientMovesTheChatToTheOneShown) {
  start(json::array({clientJson(1, "111222333", true, "alice"), clientJson(2, "444555666", true, "bob")}));
  ASSERT_EQ(server().tabController.selected(), 1);
  core::postGlobalEvent(json{{"name", "chat_server_mode"}, {"id", "2"}, {"text", "hello from bob"}}.dump(), "cm");
  ASSERT_TRUE(waitUntil([&] { return chat().isShowCMSidePage() && window()->windowTitle().startsWith("444 555 666"); }));
  auto* page = dynamic_cast<ui::ChatPage*>(child("chat-page"));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(waitUntil([&] { return page->bubbleTexts().size() == 1; }));

  // Bob's connection leaves the core's list without an event.
  core::setCmClients(json::array({clientJson(1, "111222333", true, "alice")}));
  ASSERT_TRUE(waitUntil([&] {
    clock->advance(ui::ServerModel::kPollMs);
    return server().tabController.length() == 1;
  }));
  ASSERT_TRUE(waitUntil([&] { return window()->windowTitle().startsWith("111 222 333"); }))
      << window()->windowTitle().toStdString();
  // Alice's conversation shows (empty), not bob's.
  ASSERT_TRUE(waitUntil([&] { return page->bubbleTexts().empty(); }));
  page->input()->setPlainText("hi alice");
  ASSERT_TRUE(clickUntil(page->sendButton(), "cm_send_chat"));
  EXPECT_EQ(core::journalOf("cm_send_chat")[0].args["connId"], 1);
  EXPECT_EQ(core::journalOf("cm_send_chat")[0].args["msg"], "hi alice");
  ASSERT_TRUE(waitUntil([&] {
    const auto texts = page->bubbleTexts();
    return texts.size() == 1 && texts[0]->text() == "hi alice";
  }));

  // Alice's connection ends while the click check runs.
  page->input()->setPlainText("are you still there?");
  page->sendButton()->click();
  server().clients[0]->disconnected = true;
  auto* refusal = page->findChild<QLabel*>("chatSendRefusal");
  ASSERT_NE(refusal, nullptr);
  ASSERT_TRUE(waitUntil([&] {
    clock->advance(5);
    return refusal->isVisibleTo(window());
  }));
  EXPECT_FALSE(refusal->text().isEmpty());
  EXPECT_EQ(core::journalOf("cm_send_chat").size(), 1u);
  EXPECT_EQ(page->input()->toPlainText(), "are you still there?");
}

// The server's news of other things (another client leaves, the
// connection state changes) leave the conversation as the user left it:
// scrolled up by the wheel to older messages, with a part of one selected.
// A message that arrives shows at the list's end; the client's disconnect
// still closes the input.
TEST_F(CmWindow, TheConversationKeepsItsPlaceThroughTheServersOtherNews) {
  const json alice = clientJson(1, "111222333", true, "alice");
  start(json::array({alice, clientJson(2, "444555666", true, "bob")}));
  constexpr int kMessages = 30;
  for (int i = 0; i < kMessages; ++i)
    core::postGlobalEvent(json{{"name", "chat_server_mode"}, {"id", "1"}, {"text", "message " + std::to_string(i)}}.dump(),
                          "cm");
  ui::ChatPage* page = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    page = dynamic_cast<ui::ChatPage*>(child("chat-page"));
    return page && page->isVisible() && page->bubbleTexts().size() == kMessages;
  }));
  ASSERT_EQ(server().tabController.selected(), 0);  // alice's
  auto* messages = page->findChild<QAbstractScrollArea*>("chatMessages");
  ASSERT_NE(messages, nullptr);
  QScrollBar* bar = messages->verticalScrollBar();
  ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }))
      << "the newest message is out of view: " << bar->value() << " of " << bar->maximum();

  // The wheel over the list, as the window system delivers it.
  QWidget* viewport = messages->viewport();
  const QPointF at = viewport->rect().center();
  QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 3 * 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &wheel);
  const int scrolled = bar->value();
  ASSERT_LT(scrolled, bar->maximum());
  QPointer<QLabel> first = page->bubbleTexts().front();
  first->setSelection(0, 7);
  ASSERT_EQ(first->selectedText(), "message");

  core::setCmClients(json::array({alice}));
  core::scriptAsync("main_get_connect_status", {core::replyOk(core::str(R"({"status_num":-1})"))});
  ASSERT_TRUE(waitUntil([&] {
    clock->advance(ui::ServerModel::kPollMs);
    return server().clients.size() == 1 && server().connectStatus == -1;
  }));
  QTest::qWait(20);
  ASSERT_TRUE(first) << "the conversation was built anew";
  EXPECT_EQ(first->selectedText(), "message");
  EXPECT_EQ(bar->value(), scrolled);
  EXPECT_TRUE(page->input()->isEnabled());

  core::postGlobalEvent(json{{"name", "chat_server_mode"}, {"id", "1"}, {"text", "the newest"}}.dump(), "cm");
  ASSERT_TRUE(waitUntil([&] { return page->bubbleTexts().size() == kMessages + 1; }));
  ASSERT_TRUE(waitUntil([&] { return bar->value() == bar->maximum(); }));

  core::postGlobalEvent(json{{"name", "on_client_remove"}, {"id", "1"}, {"close", "false"}}.dump(), "cm");
  ASSERT_TRUE(waitUntil([&] { return !page->input()->isEnabled(); }));
  EXPECT_FALSE(page->sendButton()->isEnabled());
}

// A chat message opens the side page on its conversation; selecting a tab
// with unread messages clears its badge. The window is then photographed.
class CmChat : public CmWindow {
 protected:
  void run(const char* theme) {
    json file = clientJson(3, "777888999", true, "carol");
    file["is_file_transfer"] = true;
    start(json::array({clientJson(1, "111222333", true, "alice"), clientJson(2, "444555666", true, "bob")}), theme);
    ASSERT_EQ(server().tabController.selected(), 1);
    core::postGlobalEvent(json{{"name", "chat_server_mode"}, {"id", "1"}, {"text", "hello from alice"}}.dump(), "cm");
    ASSERT_TRUE(waitUntil([&] { return window()->width() == 700 && chat().isShowCMSidePage(); }));
    EXPECT_EQ(server().tabController.selected(), 0);  // the input had no focus: alice's tab
    auto* page = dynamic_cast<ui::ChatPage*>(child("chat-page"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] {
      const auto texts = page->bubbleTexts();
      return texts.size() == 1 && texts[0]->text() == "hello from alice";
    }));
    QTest::qWait(20);
    // Inside the page's one-pixel frame the area is 698 wide: 400 and 298.
    EXPECT_EQ(child("cmSidePage")->width(), 400);
    EXPECT_EQ(child("cmMainPanel")->width(), child("cmPageArea")->width() - 400);
    EXPECT_EQ(child("cmPageArea")->width(), 698);

    // A reply from the page, through the click-time check.
    page->input()->setPlainText("  hi alice ");
    ASSERT_TRUE(clickUntil(page->sendButton(), "cm_send_chat"));
    EXPECT_EQ(core::journalOf("cm_send_chat")[0].args["connId"], 1);
    EXPECT_EQ(core::journalOf("cm_send_chat")[0].args["msg"], "hi alice");
    ASSERT_TRUE(waitUntil([&] { return page->bubbleTexts().size() == 2; }));
    EXPECT_TRUE(page->input()->toPlainText().isEmpty());

    // Bob's unread badge clears when his tab is selected.
    server().clients[1]->unreadChatMessageCount->set(2);
    select(2);
    clock->advance(0);
    EXPECT_EQ(server().clients[1]->unreadChatMessageCount->get(), 0);
    EXPECT_EQ(chat().currentKey.peerId, "444555666");
    select(1);
    QTest::qWait(20);
    save(QString("cm-") + theme);

    // A disconnected client's conversation takes no input.
    server().onClientRemove(nlohmann::ordered_json{{"id", "1"}, {"close", "false"}});
    QTest::qWait(5);
    EXPECT_FALSE(page->input()->isEnabled());
  }
};

TEST_F(CmChat, LightTheme) { run("light"); }
TEST_F(CmChat, DarkTheme) { run("dark"); }

// A file client's side page is its transfer log.
TEST_F(CmWindow, AFileClientsSidePageIsItsTransferLog) {
  json file = clientJson(3, "777888999", true, "carol");
  file["is_file_transfer"] = true;
  start(json::array({file}));
  ASSERT_TRUE(bridge_test::run(chat().toggleCMFilePage()));
  ASSERT_TRUE(waitUntil([&] { return child("fileTransferLog") != nullptr && child("fileLogEmptyText") != nullptr; }));
  EXPECT_EQ(child<QLabel>("fileLogEmptyText")->text(), "No transfers in progress");
  clock->advance(0);  // the selected connection's table is shown after a zero delay
  ffi()->cmFileModel->onFileTransferLog(nlohmann::ordered_json{
      {"transfer", json{{"connId", 3}, {"id", 1}, {"dataSource", "/tmp/report.pdf"}, {"totalSize", 2048}, {"finishedSize", 1024}}.dump()}});
  ASSERT_TRUE(waitUntil([&] { return child("fileLogName") != nullptr; }));
  EXPECT_EQ(child<QLabel>("fileLogName")->text(), "/tmp/report.pdf");
  EXPECT_NE(child("fileLogProgress"), nullptr);
  EXPECT_EQ(server().clients[0]->unreadChatMessageCount->get(), 0);  // the log is open on it
}

// The sound input chooser: "System Sound" first with loopback, stored as
// the empty text; the voice call's device in voice-call mode.
TEST_F(CmWindow, AudioInputChooserListsAndStoresDevices) {
  start(json::array({clientJson(1, "111", true, "alice")}));
  auto calls = ui::common::engineAudioInputCalls(*engine());
  core::scriptAsync("main_get_sound_inputs", {core::replyOk(core::arr({core::str("Mic A"), core::str("Mic B")}))});
  struct Case {
    bool loopback;
    bool voiceCall;
    const char* stored;
    std::vector<QString> devices;
    const char* current;
  } cases[] = {{true, false, "", {"System Sound", "Mic A", "Mic B"}, "System Sound"},
               {false, false, "", {"Mic A", "Mic B"}, ""},
               {false, false, "Mic B", {"Mic A", "Mic B"}, "Mic B"},
               {true, true, "Mic A", {"System Sound", "Mic A", "Mic B"}, "Mic A"}};
  for (const auto& c : cases) {
    core::scriptSync("main_audio_support_loopback", core::boolean(c.loopback));
    core::setStoredOption(core::Store::Global, "audio-input", c.voiceCall ? "" : c.stored);
    core::scriptAsync("get_voice_call_input_device", {core::replyOk(core::str(c.voiceCall ? c.stored : ""))});
    std::optional<ui::common::AudioDevicesInfo> info;
    auto probe = [&]() -> QCoro::Task<> { info = co_await ui::common::AudioInput::getDevicesInfo(calls, true, c.voiceCall); };
    auto task = probe();
    ASSERT_TRUE(waitUntil([&] { return info.has_value(); }));
    EXPECT_EQ(info->devices, c.devices);
    EXPECT_EQ(info->current, c.current);
  }
  core::scriptSync("main_audio_support_loopback", core::boolean(true));
  core::setStoredOption(core::Store::Global, "audio-input", "Mic A");
  ASSERT_TRUE(bridge_test::run(ui::common::AudioInput::setDevice(calls, "System Sound", true, false)));
  EXPECT_EQ(core::storedOption(core::Store::Global, "audio-input").value_or(""), "");
  ASSERT_TRUE(bridge_test::run(ui::common::AudioInput::setDevice(calls, "Mic B", true, true)));
  ASSERT_TRUE(waitUntil([] { return !core::journalOf("set_voice_call_input_device").empty(); }));
  const auto set = core::journalOf("set_voice_call_input_device");
  EXPECT_EQ(set[0].args["isCm"], true);
  EXPECT_EQ(set[0].args["device"], "Mic B");

  // The view: hidden without devices, the builder's content otherwise.
  core::scriptAsync("main_get_sound_inputs", {core::replyOk(core::arr({}))});
  core::scriptSync("main_audio_support_loopback", core::boolean(false));
  int built = 0;
  auto builder = [&](const std::vector<QString>&, const QString&, std::function<void(QString)>, QWidget* parent) {
    ++built;
    return new QLabel("devices", parent);
  };
  ui::common::AudioInput empty(calls, builder, false, false);
  empty.show();
  ASSERT_TRUE(waitUntil([&] { return empty.isHidden(); }));
  core::scriptAsync("main_get_sound_inputs", {core::replyOk(core::arr({core::str("Mic A")}))});
  ui::common::AudioInput one(calls, builder, false, false);
  ASSERT_TRUE(waitUntil([&] { return one.content() != nullptr; }));
  EXPECT_EQ(built, 1);
}

// The main window starts the service through its server model, which then
// reads the incoming clients.
TEST_F(CmWindow, TheMainWindowStartsTheServiceAndReadsTheClients) {
  host.createMain({});
  ASSERT_TRUE(bridge_test::run(host.start(0)));
  ASSERT_TRUE(waitUntil([] { return core::journalOf("main_start_service").size() == 1; }));
  ASSERT_TRUE(waitUntil([] { return !core::journalOf("cm_get_clients_state").empty(); }));
  const auto all = core::journal();
  auto at = [&](const char* call) {
    return std::find_if(all.begin(), all.end(), [&](const auto& e) { return e.call == call; }) - all.begin();
  };
  EXPECT_LT(at("main_start_service"), at("cm_get_clients_state"));
}

}  // namespace

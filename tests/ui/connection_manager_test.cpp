// The connection manager's models against the stand-in core: the client
// record and its JSON form, the server model's client list and tabs, its
// poll on virtual time with the window rules, and the chat's conversations.
#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/window_state.h"
#include "bridge_test_support.h"
#include "cm_client_json.h"
#include "common/session_page_state.h"
#include "common/widgets/blockable_overlay.h"
#include "common/widgets/chat_page.h"
#include "models/chat_model.h"
#include "models/model.h"
#include "models/server_model.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;
using nlohmann::json;
using ui::Client;
using ui::ClientType;

namespace {

using cm_test::clientJson;

// The client record travels as JSON text inside the event, not as a nested object, so a reader has
// to parse it a second time. The voice call test sends the same shape, still with the name
// add_connection.
nlohmann::ordered_json addEvent(const json& client) {
  return nlohmann::ordered_json{{"name", "add_connection"}, {"client", client.dump()}};
}

// Both the id and the close flag are sent as text. The tests below use "true" to drop the entry,
// while "yes" and "false" leave it listed as disconnected.
nlohmann::ordered_json removeEvent(int id, const std::string& close) {
  return nlohmann::ordered_json{{"name", "on_client_remove"}, {"id", std::to_string(id)}, {"close", close}};
}

TEST(ClientRecord, ReadsDefaultsRejectsBadKeysAndWritesTheSameKeys) {
  json j = clientJson(7, "111");
  // A missing is_terminal or avatar and a null privacy_mode fall back to false or empty, and an
  // unknown key is ignored. The same optional keys with a value of the wrong type are rejected
  // further down.
  j.erase("is_terminal");
  j.erase("avatar");
  j["privacy_mode"] = nullptr;
  j["unknown"] = 1;
  const Client c = Client::fromJson(j);
  EXPECT_EQ(c.id, 7);
  EXPECT_FALSE(c.isTerminal);
  EXPECT_TRUE(c.avatar.isEmpty());
  EXPECT_FALSE(c.privacyMode);
  EXPECT_EQ(c.peerId, "111");
  // The unread count sits behind a pointer in the record and starts at 0. It is local state, which
  // is why toJson leaves it out.
  EXPECT_EQ(c.unreadChatMessageCount->get(), 0);

  // Written back: the table's 21 keys in order, no unread count.
  const auto out = c.toJson();
  ASSERT_EQ(out.size(), 21u);
  std::vector<std::string> keys;
  // The keys are collected in iteration order. Since ordered_json keeps insertion order, comparing
  // the two vectors checks the order as well as the names, which comparing two plain json objects
  // would not do.
  for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
  std::vector<std::string> expected;
  // Only the keys of this literal matter; the zeros are fillers and are never compared.
  const nlohmann::ordered_json order = nlohmann::ordered_json::parse(R"({"id":0,"authorized":0,"is_file_transfer":0,
    "is_view_camera":0,"is_terminal":0,"port_forward":0,"name":0,"avatar":0,"peer_id":0,"keyboard":0,"clipboard":0,
    "audio":0,"file":0,"restart":0,"recording":0,"block_input":0,"privacy_mode":0,"disconnected":0,"from_switch":0,
    "in_voice_call":0,"incoming_voice_call":0})");
  for (auto it = order.begin(); it != order.end(); ++it) expected.push_back(it.key());
  EXPECT_EQ(keys, expected);
  // Reading the written form and writing it again must give the same document, so no key is lost
  // or changed on the way through the record.
  EXPECT_EQ(Client::fromJson(out).toJson(), out);

  // A required key missing, null or of another type rejects the whole record.
  struct Bad {
    // With erase set, the key is removed and value is ignored. Otherwise value replaces the valid
    // one, so each row breaks exactly one key of a good record.
    const char* key;
    json value;
    bool erase;
  } bad[] = {{"from_switch", nullptr, true}, {"name", nullptr, false}, {"authorized", "true", false},
             {"keyboard", 1, false},         {"id", "7", false},       {"peer_id", 111, false},
             {"is_terminal", "no", false},   {"avatar", 3, false}};
  for (const auto& b : bad) {
    json broken = clientJson(1, "1");
    if (b.erase) {
      broken.erase(b.key);
    } else {
      broken[b.key] = b.value;
    }
    EXPECT_THROW(Client::fromJson(broken), std::invalid_argument) << b.key;
  }
  // A document that is not an object fails with the same exception type as a bad key, so callers
  // need only one kind of handler.
  EXPECT_THROW(Client::fromJson(json::array()), std::invalid_argument);
}

TEST(ClientRecord, TypeFollowsThePrecedenceOfItsFlags) {
  // Each of the first four rows drops the strongest flag of the row before and keeps the weaker
  // ones, so the expected type is the next in precedence. With all flags off, "x:1" gives
  // portForward and an empty forward gives remote.
  struct Case {
    bool file, camera, terminal;
    std::string forward;
    ClientType type;
  } cases[] = {{true, true, true, "x:1", ClientType::file},
               {false, true, true, "x:1", ClientType::camera},
               {false, false, true, "x:1", ClientType::terminal},
               {false, false, false, "x:1", ClientType::portForward},
               {false, false, false, "", ClientType::remote}};
  for (const auto& c : cases) {
    json j = clientJson(1, "1");
    j["is_file_transfer"] = c.file;
    j["is_view_camera"] = c.camera;
    j["is_terminal"] = c.terminal;
    j["port_forward"] = c.forward;
    EXPECT_EQ(Client::fromJson(j).type(), c.type) << c.forward;
  }
}

// The window-wide container of an engine on virtual time, with the
// connection-manager window's rules counted.
class ConnectionManager : public ::testing::Test {
 protected:
  // The order matters: the core is reset before the engine starts so that nothing from an earlier
  // test is seen, and the virtual scheduler is installed before start() so that timers run on it.
  void SetUp() override {
    core::reset();
    auto owned = std::make_unique<ui::VirtualScheduler>();
    // The raw pointer is taken before ownership moves into the engine. It is therefore valid only
    // while the engine lives and must not be used after engine.reset().
    clock = owned.get();
    engine = std::make_unique<ui::AppEngine>(host, QStringList{}, ui::bridge::processSymbolLookup(),
                                          [this](const std::string& line) { logs.push_back(line); });
    engine->setScheduler(std::move(owned));
    ASSERT_TRUE(bridge_test::run(engine->start()));
    ffi = ui::FFI::create(*engine);
    // The hooks only count calls. The show and hide coroutines finish without suspending, so their
    // counters move as soon as the model calls them.
    server().setCmWindow({.show = [this]() -> QCoro::Task<> { ++shows; co_return; },
                          .hide = [this]() -> QCoro::Task<> { ++hides; co_return; },
                          .close = [this] { ++closes; },
                          .toFront = [this] { ++fronts; },
                          .minimize = [this] { ++minimizes; },
                          .cardOf = {}});
  }
  void TearDown() override {
    // Polls still waiting for the core finish before the engine goes.
    server().stopPoll();
    core::flush();
    QTest::qWait(50);
    ffi.reset();
    engine.reset();
    core::reset();
  }
  ui::ServerModel& server() { return *ffi->serverModel; }
  ui::ChatModel& chat() { return *ffi->chatModel; }
  // rfind with start position 0 can match only at the beginning, which makes this a starts-with
  // test. Prefixes are used because the logged lines end in error text that the tests do not fix.
  int logCount(const std::string& prefix) const {
    return static_cast<int>(std::count_if(logs.begin(), logs.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; }));
  }
  // One poll tick, waited for until the core's answers came back.
  bool tick(const std::function<bool()>& done) {
    // Advancing the virtual clock makes the poll due, but the answers arrive through the real
    // event loop, hence the wait. The condition should become true only through this tick; one
    // that already holds proves nothing about the poll.
    clock->advance(ui::ServerModel::kPollMs);
    return waitUntil(done);
  }
  void expectTabsMatchClients() {
    // Tabs and clients must agree in number and order, with each tab keyed by the client's id as
    // text. A failed ASSERT leaves only this helper, not the calling test, but it stops the loop
    // from indexing past the shorter list.
    ASSERT_EQ(server().tabController.length(), static_cast<int>(server().clients.size()));
    for (size_t i = 0; i < server().clients.size(); ++i)
      EXPECT_EQ(server().tabController.state().tabs[i].key, QString::number(server().clients[i]->id));
  }

  // Members are destroyed in reverse order, so ffi goes before the engine, and the engine before
  // the logs its callback writes to and the host it was built with.
  bridge_test::FakeHost host;
  std::vector<std::string> logs;
  ui::VirtualScheduler* clock = nullptr;
  std::unique_ptr<ui::AppEngine> engine;
  std::shared_ptr<ui::FFI> ffi;
  int shows = 0, hides = 0, closes = 0, fronts = 0, minimizes = 0;
};

TEST_F(ConnectionManager, ThirteenthEmptyPollClosesTheWindowAndAMismatchReloads) {
  // Model and core are both empty here, so every poll finds matching counts, hides the window and
  // raises emptyPollCount by one. Twelve polls are still one short of closing.
  for (int poll = 1; poll <= 12; ++poll) {
    ASSERT_TRUE(tick([&] { return hides == poll; })) << poll;
    EXPECT_EQ(server().emptyPollCount, poll);
  }
  EXPECT_EQ(closes, 0);
  // A count mismatch neither resets nor advances the count; it reloads.
  core::setCmClients(json::array({clientJson(3, "333")}));
  // The core now reports one client while the model lists none. This tick takes the mismatch
  // branch: it logs, reloads the list and leaves the count at 12, so the window is not closed
  // while a connection is arriving.
  ASSERT_TRUE(tick([&] { return server().clients.size() == 1; }));
  EXPECT_EQ(logCount("clients not match!"), 1);
  EXPECT_EQ(server().emptyPollCount, 12);
  expectTabsMatchClients();
  // Clients with matching counts reset the count and show the window.
  const int shown = shows;
  ASSERT_TRUE(tick([&] { return shows > shown; }));
  EXPECT_EQ(server().emptyPollCount, 0);

  // The core's list and the model's are both emptied. Clearing just one of them would make the
  // next poll see a mismatch and reload instead of counting an empty poll.
  core::setCmClients(json::array());
  server().onClientRemove(removeEvent(3, "true"));
  EXPECT_TRUE(server().clients.empty());
  // The count was reset to 0, so the full run of 13 empty polls is needed again: earlier empty
  // polls do not add up across a period with clients.
  for (int poll = 1; poll <= 13; ++poll) ASSERT_TRUE(tick([&] { return server().emptyPollCount == poll; })) << poll;
  ASSERT_TRUE(waitUntil([&] { return closes == 1; }));
}

TEST_F(ConnectionManager, HiddenWindowIsNeverShownButStillCloses) {
  server().hideCm = true;
  // The list is loaded before the tick so that the counts match and the poll takes the branch that
  // would normally show the window.
  core::setCmClients(json::array({clientJson(1, "111")}));
  ASSERT_TRUE(bridge_test::run(server().updateClientState()));
  // emptyPollCount is 0 before the tick as well, so the journal entry is the part of this
  // condition that shows the poll really reached the core.
  ASSERT_TRUE(tick([&] { return server().emptyPollCount == 0 && core::journalOf("cm_check_clients_length").size() == 1; }));
  // An authorized client would normally show the window, bring it to the front and arm the
  // minimise timer. The clock is moved past that delay so that the zeros below cover the delayed
  // step too.
  server().addConnection(addEvent(clientJson(2, "222", true)));
  clock->advance(ui::ServerModel::kMinimizeAfterAcceptMs);
  QTest::qWait(20);
  EXPECT_EQ(shows, 0);
  EXPECT_EQ(fronts, 0);
  EXPECT_EQ(minimizes, 0);
}

TEST_F(ConnectionManager, ReloadSkipsBadElementsAndKeepsTheListOnBadText) {
  // The middle element has an id but lacks the required keys. It is skipped alone, so ids 1 and 3
  // end up next to each other at indexes 0 and 1.
  json list = json::array({clientJson(1, "111"), json{{"id", 2}}, clientJson(3, "333")});
  core::setCmClients(list);
  QSignalSpy changed(&server(), &ui::ServerModel::changed);
  ASSERT_TRUE(bridge_test::run(server().updateClientState()));
  ASSERT_EQ(server().clients.size(), 2u);
  EXPECT_EQ(server().clients[1]->id, 3);
  EXPECT_EQ(logCount("Failed to decode clientJson '{\"id\":2}', error "), 1);
  // A reload signals once for the whole list, not once per client.
  EXPECT_EQ(changed.count(), 1);
  expectTabsMatchClients();

  // This is valid JSON but not an array, so there is nothing to go through element by element. The
  // whole answer is dropped and the two clients already listed stay.
  core::setCmClients("not a list");
  ASSERT_TRUE(bridge_test::run(server().updateClientState()));
  EXPECT_EQ(server().clients.size(), 2u);
  EXPECT_EQ(logCount("Failed to decode clientsJson: '\"not a list\"', error "), 1);
  expectTabsMatchClients();
}

// A reload keeps the records of listed connections (their unread count),
// updates them in place and keeps the selection; an element that cannot be
// read is logged once and counted, so the poll stops reloading.
TEST_F(ConnectionManager, AReloadUpdatesListedClientsInPlaceAndLogsABadOneOnce) {
  core::setCmClients(json::array({clientJson(1, "111", true), clientJson(2, "222", true), clientJson(3, "333")}));
  ASSERT_TRUE(bridge_test::run(server().updateClientState()));
  server().jumpTo(1);
  // Holding the pointer lets the test check identity later: after the reload the list must contain
  // this same object, not an equal copy. Anything else holding the record then keeps seeing its
  // updates.
  const auto first = server().clients[0];
  first->unreadChatMessageCount->set(2);

  json renamed = clientJson(1, "111", true);
  renamed["name"] = "alice";
  // Against the first list, client 1 is renamed, 2 is unchanged, 3 is gone, 9 is unreadable and 4
  // is new. That leaves three listed clients, with 4 at index 2.
  core::setCmClients(json::array({renamed, clientJson(2, "222", true), json{{"id", 9}}, clientJson(4, "444")}));
  QSignalSpy changed(&server(), &ui::ServerModel::changed);
  ASSERT_TRUE(bridge_test::run(server().updateClientState()));
  ASSERT_EQ(server().clients.size(), 3u);
  EXPECT_EQ(server().clients[0], first);
  EXPECT_EQ(first->name, "alice");
  EXPECT_EQ(first->unreadChatMessageCount->get(), 2);
  EXPECT_EQ(server().clients[2]->id, 4);
  EXPECT_EQ(changed.count(), 1);
  expectTabsMatchClients();
  EXPECT_EQ(server().tabController.selected(), 2);  // the new connection's tab, as an added one

  // jumpTo on the server model takes a connection id, not a tab index: id 2 is the tab at index 1,
  // as the last check of this test confirms.
  server().jumpTo(2);
  ASSERT_TRUE(bridge_test::run(server().updateClientState()));
  // The second reload meets the same unreadable element but adds no log line, so the total stays
  // at one.
  EXPECT_EQ(logCount("Failed to decode clientJson '{\"id\":9}', error "), 1);
  // The number of loads is remembered so that the polls below can be shown to cause none. The core
  // holds four elements and the model three clients; the unreadable one is counted too, so 3 + 1
  // matches 4.
  const size_t loads = core::journalOf("cm_get_clients_state").size();
  for (int poll = 1; poll <= 4; ++poll) {
    const size_t checks = core::journalOf("cm_check_clients_length").size();
    // Each round waits for its own length check to reach the core; otherwise several polls could
    // pass without the test having seen them.
    ASSERT_TRUE(tick([&] { return core::journalOf("cm_check_clients_length").size() > checks; })) << poll;
  }
  // The checks that follow are about things that must not happen, so outstanding answers are
  // delivered first. Without this a late reload would go unnoticed.
  core::flush();
  QTest::qWait(20);
  EXPECT_EQ(logCount("clients not match!"), 0);
  EXPECT_EQ(core::journalOf("cm_get_clients_state").size(), loads);
  EXPECT_EQ(server().tabController.selected(), 1);
}

TEST_F(ConnectionManager, AddAndRemoveKeepClientsAndTabsTogether) {
  QSignalSpy changed(&server(), &ui::ServerModel::changed);
  server().addConnection(addEvent(clientJson(1, "111")));
  server().addConnection(addEvent(clientJson(2, "222")));
  expectTabsMatchClients();
  // A newly added connection takes the selection, here index 1 for the second client.
  EXPECT_EQ(server().tabController.selected(), 1);
  EXPECT_GE(shows, 2);

  // Already listed and not authorized: only the privacy flag changes.
  json again = clientJson(1, "111");
  // The repeated event changes two fields on purpose: the privacy flag must be taken over and the
  // name must not, which tells this path apart from a reload that updates the whole record.
  again["privacy_mode"] = true;
  again["name"] = "renamed";
  server().addConnection(addEvent(again));
  ASSERT_EQ(server().clients.size(), 2u);
  EXPECT_TRUE(server().clients[0]->privacyMode);
  EXPECT_EQ(server().clients[0]->name, "user1");

  // Authorized later: marked, its tab selected, the minimise armed.
  server().addConnection(addEvent(clientJson(1, "111", true)));
  EXPECT_TRUE(server().clients[0]->authorized);
  EXPECT_EQ(server().tabController.selected(), 0);
  // The minimise happens on the virtual clock. Once it has fired, cmHiddenTimer is empty again, so
  // a later accept can arm a new one.
  clock->advance(ui::ServerModel::kMinimizeAfterAcceptMs);
  EXPECT_EQ(minimizes, 1);
  EXPECT_FALSE(server().cmHiddenTimer);

  // "close" other than "true" keeps the entry, disconnected.
  server().onClientRemove(removeEvent(2, "yes"));
  ASSERT_EQ(server().clients.size(), 2u);
  EXPECT_TRUE(server().clients[1]->disconnected);
  // The same peer again drops its stale entry and tab.
  server().addConnection(addEvent(clientJson(5, "222")));
  // Client 2 was left as a disconnected entry for peer 222. Client 5 of the same peer replaces it
  // instead of adding a third row, so the list is now 1 and 5.
  ASSERT_EQ(server().clients.size(), 2u);
  EXPECT_EQ(server().clients[1]->id, 5);
  expectTabsMatchClients();

  // Bad input is logged, nothing changes.
  server().addConnection(nlohmann::ordered_json{{"client", "{"}});
  // An id that is not a number cannot name a client. Like the unparsable client text above, it
  // ends in one log line and leaves the list untouched instead of throwing to the caller.
  server().onClientRemove(nlohmann::ordered_json{{"id", "x"}});
  EXPECT_EQ(logCount("Failed to call loginRequest,error:"), 1);
  EXPECT_EQ(logCount("onClientRemove failed,error:"), 1);
  EXPECT_EQ(server().clients.size(), 2u);

  // The counter is read first because only the change matters: removing the last client must hide
  // the window at once, without waiting for a poll.
  const int hidden = hides;
  server().onClientRemove(removeEvent(1, "true"));
  server().onClientRemove(removeEvent(5, "true"));
  EXPECT_TRUE(server().clients.empty());
  expectTabsMatchClients();
  EXPECT_GT(hides, hidden);
  EXPECT_GT(changed.count(), 0);
}

TEST_F(ConnectionManager, LoginAnswersReachTheCore) {
  server().addConnection(addEvent(clientJson(1, "111")));
  server().addConnection(addEvent(clientJson(2, "222")));
  server().sendLoginResponse(server().clients[0], true);
  // The record is marked authorized right away, before the test waits for anything from the core.
  EXPECT_TRUE(server().clients[0]->authorized);

  QSignalSpy changed(&server(), &ui::ServerModel::changed);
  // The pointer is copied because refusing removes the record from the list; the copy keeps the
  // object alive while it is being used.
  auto refused = server().clients[1];
  server().sendLoginResponse(refused, false);
  EXPECT_EQ(server().clients.size(), 1u);
  expectTabsMatchClients();
  // A refusal takes the client and its tab away without emitting changed, so a listener cannot
  // rely on that signal to notice it.
  EXPECT_EQ(changed.count(), 0);
  // Both answers are awaited before the journal is read. They are expected in call order, the
  // accept for connection 1 before the refusal for connection 2.
  ASSERT_TRUE(waitUntil([] { return core::journalOf("cm_login_res").size() == 2; }));
  const auto res = core::journalOf("cm_login_res");
  EXPECT_EQ(res[0].args["connId"], 1);
  EXPECT_EQ(res[0].args["res"], true);
  EXPECT_EQ(res[1].args["connId"], 2);
  EXPECT_EQ(res[1].args["res"], false);
}

TEST_F(ConnectionManager, VoiceCallStateFollowsTheListedClient) {
  server().addConnection(addEvent(clientJson(1, "111")));
  // Advancing by 0 runs work that is already due. This way the bring-to-front caused by the add
  // itself is counted before the baseline is taken.
  clock->advance(0);
  const int front = fronts;
  json call = clientJson(1, "111");
  call["incoming_voice_call"] = true;
  server().updateVoiceCallState(addEvent(call));
  EXPECT_TRUE(server().clients[0]->incomingVoiceCall);
  // Bringing the window forward is scheduled, not done inside updateVoiceCallState, so the counter
  // rises only after due work has run.
  clock->advance(0);
  EXPECT_EQ(fronts, front + 1);
  QSignalSpy changed(&server(), &ui::ServerModel::changed);
  // Client 9 is not listed. An update for an unknown id is ignored and must not emit changed.
  server().updateVoiceCallState(addEvent(clientJson(9, "999")));
  EXPECT_EQ(changed.count(), 0);
}

TEST_F(ConnectionManager, ConversationsAreSharedByThePeersConnections) {
  chat().isConnManager = true;
  // Two keys with the same peer are equal whatever their connection ids, except that clientModeID
  // stands apart. So a and b share one conversation and out has its own.
  const ui::MessageKey a{"111", 1}, b{"111", 2}, out{"111", ui::ChatModel::clientModeID};
  EXPECT_EQ(a, b);
  EXPECT_NE(a, out);
  // Equal keys must hash alike or a hash lookup would miss the shared conversation. The connection
  // id therefore cannot enter the hash directly; only the difference to client mode may.
  EXPECT_EQ(ui::qHash(a), ui::qHash(b));
  EXPECT_NE(ui::qHash(a), ui::qHash(out));

  server().addConnection(addEvent(clientJson(1, "111")));
  chat().changeCurrentKey(a);
  EXPECT_EQ(chat().currentUser()->firstName, "user1");
  // Text that is blank after trimming is refused and reaches neither the conversation nor the
  // core. The next send is trimmed and goes out as "hi".
  EXPECT_FALSE(chat().send({.text = "   ", .user = chat().me}));
  EXPECT_TRUE(chat().send({.text = "  hi  ", .user = chat().me}));
  // The peer's second connection takes over the conversation.
  server().addConnection(addEvent(clientJson(2, "111")));
  // The current key compares equal before and after, so the takeover shows only in connId. It
  // matters because that id decides which connection the next message is sent on.
  EXPECT_EQ(chat().currentKey.connId, 2);
  EXPECT_TRUE(chat().send({.text = "again", .user = chat().me}));
  // The count stays at one conversation, its stored key now carries connection 2, and the newest
  // message is at the front.
  ASSERT_EQ(chat().messages().size(), 1u);
  EXPECT_EQ(chat().messages()[0].first.connId, 2);
  EXPECT_EQ(chat().messages()[0].second.messages.front().text, "again");
  ASSERT_TRUE(waitUntil([] { return core::journalOf("cm_send_chat").size() == 2; }));
  const auto sent = core::journalOf("cm_send_chat");
  EXPECT_EQ(sent[0].args["connId"], 1);
  EXPECT_EQ(sent[0].args["msg"], "hi");
  EXPECT_EQ(sent[1].args["connId"], 2);

  // A gone connection cannot be sent to, nor a changed input.
  int sends = 0;
  // The callback runs only if the connection can still be written to and the two texts are the
  // same. Of the three calls here just the first meets both, hence one send.
  EXPECT_TRUE(chat().checkSend(2, "x", "x", [&] { ++sends; }));
  EXPECT_FALSE(chat().checkSend(2, "x", "y", [&] { ++sends; }));
  // "false" keeps client 2 in the list as disconnected, so being listed is not enough for
  // checkSend to agree.
  server().onClientRemove(removeEvent(2, "false"));
  EXPECT_FALSE(chat().checkSend(2, "x", "x", [&] { ++sends; }));
  EXPECT_EQ(sends, 1);
}

TEST_F(ConnectionManager, MessagesWhileTypingElsewhereCountAsUnread) {
  chat().isConnManager = true;
  bool focused = true;
  chat().inputHasFocus = [&] { return focused; };
  server().addConnection(addEvent(clientJson(5, "555")));
  server().addConnection(addEvent(clientJson(7, "777")));
  ASSERT_EQ(server().tabController.selected(), 1);
  // Client 7 is selected and the input has focus. The message for client 5 raises its badge and
  // does not take the tab away from the person typing.
  ASSERT_TRUE(bridge_test::run(chat().receive(5, "from five")));
  EXPECT_EQ(server().clients[0]->unreadChatMessageCount->get(), 1);
  EXPECT_EQ(server().tabController.selected(), 1);
  // Without focus the same kind of message selects the sender's tab, index 0. The unread count
  // stays at 1: it is neither raised nor cleared by the switch.
  focused = false;
  ASSERT_TRUE(bridge_test::run(chat().receive(5, "again")));
  EXPECT_EQ(server().clients[0]->unreadChatMessageCount->get(), 1);
  EXPECT_EQ(server().tabController.selected(), 0);
  const auto* body = chat().find({"555", 5});
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(body->messages.size(), 2u);
  EXPECT_EQ(body->messages.front().text, "again");
  EXPECT_EQ(body->chatUser.firstName, "user5");

  // Connection 9 is not in the list, so no peer id can be found for it and the message is logged
  // and dropped.
  ASSERT_TRUE(bridge_test::run(chat().receive(9, "nobody")));
  EXPECT_EQ(logCount("Failed to receive msg, peerId is null"), 1);
  // An empty message is dropped as well: the conversation still has its two entries.
  ASSERT_TRUE(bridge_test::run(chat().receive(5, "")));
  EXPECT_EQ(body->messages.size(), 2u);

  chat().onVoiceCallIncoming();
  EXPECT_EQ(chat().voiceCallStatus, ui::VoiceCallStatus::incoming);
  // Outside connection-manager mode an incoming call leaves the status alone. The close before it
  // clears the incoming state set above, so notStarted is a meaningful result.
  chat().isConnManager = false;
  chat().onVoiceCallClosed();
  chat().onVoiceCallIncoming();
  EXPECT_EQ(chat().voiceCallStatus, ui::VoiceCallStatus::notStarted);
}

// The password and approval fields, read as the poll reads them.
TEST_F(ConnectionManager, PasswordFieldFollowsTheServiceTheMethodAndTheApproveMode) {
  // The rows run against one model and their order counts: the last row expects "654321" because
  // the row before it left that value. A dash is shown when the service is stopped, only the
  // permanent password is accepted, or approval is by click alone.
  struct Case {
    const char* stop;
    const char* method;
    const char* approve;
    const char* oneTime;
    const char* shown;
  } cases[] = {{"", "", "", "123456", "123456"},
               {"Y", "", "", "123456", "-"},
               {"", "use-permanent-password", "", "123456", "-"},
               {"", "use-temporary-password", "click", "123456", "-"},
               {"", "use-both-passwords", "password-click", "654321", "654321"},
               // An empty one-time password leaves the field as it was.
               {"", "", "password", "", "654321"}};
  for (const auto& c : cases) {
    core::setStoredOption(core::Store::Global, "stop-service", c.stop);
    core::setStoredOption(core::Store::Global, "verification-method", c.method);
    core::setStoredOption(core::Store::Global, "approve-mode", c.approve);
    // The reply is scripted anew for each row, so every update reads the one-time password of its
    // own row.
    core::scriptAsync("main_get_temporary_password", {core::replyOk(core::str(c.oneTime))});
    ASSERT_TRUE(bridge_test::run(server().updatePasswordModel()));
    EXPECT_EQ(server().serverPasswd, c.shown) << c.stop << c.method << c.approve << c.oneTime;
    EXPECT_EQ(server().approveMode, c.approve);
  }
  // Unknown stored values read as the defaults.
  core::setStoredOption(core::Store::Global, "verification-method", "both");
  // A length of "7" is not accepted and reads as "6", while "10" below is kept, so the setting is
  // checked against known values and not merely parsed as a number.
  core::setStoredOption(core::Store::Global, "temporary-password-length", "7");
  ASSERT_TRUE(bridge_test::run(server().updatePasswordModel()));
  EXPECT_EQ(server().verificationMethod(), "use-both-passwords");
  EXPECT_EQ(server().temporaryPasswordLength(), "6");
  core::setStoredOption(core::Store::Global, "temporary-password-length", "10");
  ASSERT_TRUE(bridge_test::run(server().updatePasswordModel()));
  EXPECT_EQ(server().temporaryPasswordLength(), "10");
}

TEST_F(ConnectionManager, OnlyALaterChangeOfTheLengthMakesANewOneTimePassword) {
  // The stored length is set before the first read. Taking over a stored value at start must not
  // count as a change, or every start would replace the one-time password.
  core::setStoredOption(core::Store::Global, "temporary-password-length", "8");
  QSignalSpy changed(&server(), &ui::ServerModel::changed);
  ASSERT_TRUE(bridge_test::run(server().updatePasswordModel()));  // the first value read
  EXPECT_GE(changed.count(), 1);
  // The flush lets any request already made reach the journal, so that finding none there means
  // something.
  core::flush();
  EXPECT_TRUE(core::journalOf("main_update_temporary_password").empty());
  changed.clear();
  ASSERT_TRUE(bridge_test::run(server().updatePasswordModel()));  // nothing changed
  // Reading the same values again emits nothing, so listeners are not refreshed by every poll.
  EXPECT_EQ(changed.count(), 0);
  core::setStoredOption(core::Store::Global, "temporary-password-length", "10");
  ASSERT_TRUE(bridge_test::run(server().updatePasswordModel()));
  ASSERT_TRUE(waitUntil([] { return core::journalOf("main_update_temporary_password").size() == 1; }));
  EXPECT_EQ(changed.count(), 1);

  // The setters store the options; the numeric switch stores its negation.
  ASSERT_TRUE(bridge_test::run(server().setApproveMode("click")));
  ASSERT_TRUE(bridge_test::run(server().setVerificationMethod("use-permanent-password")));
  // The flag starts as off, so storing its negation writes "Y".
  ASSERT_TRUE(bridge_test::run(server().switchAllowNumericOneTimePassword()));
  EXPECT_EQ(core::storedOption(core::Store::Global, "approve-mode").value_or(""), "click");
  EXPECT_EQ(core::storedOption(core::Store::Global, "verification-method").value_or(""), "use-permanent-password");
  EXPECT_EQ(core::storedOption(core::Store::Global, "allow-numeric-one-time-password").value_or(""), "Y");
  // Reading the options back brings them into the model: the numeric flag turns on and, with only
  // the permanent password accepted, the field shows a dash.
  ASSERT_TRUE(bridge_test::run(server().updatePasswordModel()));
  EXPECT_TRUE(server().allowNumericOneTimePassword);
  EXPECT_EQ(server().serverPasswd, "-");
}

TEST_F(ConnectionManager, FetchIdStoresANewIdOnce) {
  QSignalSpy changed(&server(), &ui::ServerModel::changed);
  core::scriptAsync("main_get_my_id", {core::replyOk(core::str("123456789"))});
  ASSERT_TRUE(bridge_test::run(server().fetchID()));
  EXPECT_EQ(server().serverId, "123456789");
  EXPECT_EQ(changed.count(), 1);
  // The second fetch brings no new id and therefore no second signal.
  ASSERT_TRUE(bridge_test::run(server().fetchID()));
  EXPECT_EQ(changed.count(), 1);
}

// A click within 120 ms after one the remote controller injected is dropped,
// unless remote modification is allowed.
TEST_F(ConnectionManager, ClickTimeCheckDropsClicksRightAfterInjectedOnes) {
  // The clock is moved on so that the injected times computed below stay above 0, since 0 is what
  // the test sets for a click that never happened.
  clock->advance(1000);
  // The rows test both sides of the limit: 120 ms before the click is still dropped and 121 ms
  // passes. With "Y" even 1 ms passes.
  struct Case {
    const char* allow;
    std::optional<int64_t> injectedBefore;  // ms before the click; none: never
    bool passes;
  } cases[] = {{"", 50, false}, {"N", 120, false}, {"", 121, true}, {"", std::nullopt, true}, {"Y", 1, true}};
  for (const auto& c : cases) {
    core::setStoredOption(core::Store::Local, "allow-remote-cm-modification", c.allow);
    // The click time is read before the probe starts and the virtual clock does not move in
    // between, so checkClickTime sees the same moment.
    const int64_t clickedAt = clock->nowMs();
    core::setCmClickTime(c.injectedBefore ? static_cast<double>(clickedAt - *c.injectedBefore) : 0.0);
    std::optional<bool> passed;
    // The closure is a named variable because the coroutine refers to its captures after
    // suspending. A temporary lambda would be gone by the time the wait ends.
    auto probe = [&]() -> QCoro::Task<> { passed = co_await server().checkClickTime(7); };
    auto task = probe();
    // The injected time is asked 120 ms after the click.
    ASSERT_TRUE(waitUntil([&] {
      // Virtual time moves in small steps between turns of the event loop, so the wait runs out
      // and the core's answer can also be delivered. It stops once there is a result.
      if (!passed) clock->advance(5);
      return passed.has_value();
    }));
    EXPECT_EQ(*passed, c.passes) << c.allow << " " << c.injectedBefore.value_or(-1);
    // When modification is allowed the core is not asked at all. In the other rows the injected
    // time must have been requested.
    EXPECT_EQ(core::journalOf("cm_get_click_time").empty(), std::string(c.allow) == "Y");
    // This clears the journal, the stored option and the injected time, so the next row's check
    // for an empty journal starts fresh.
    core::reset();
  }
}

// The file-transfer log: rows by job, sizes, states and speed.
TEST_F(ConnectionManager, TransferReportsFillTheRowsOfTheirConnection) {
  auto& files = *ffi->cmFileModel;
  auto transfer = [&](const json& job) {
    // As with client events, the report itself is JSON text under a key that names its kind.
    files.onFileTransferLog(nlohmann::ordered_json{{"transfer", job.dump()}});
  };
  server().addConnection(addEvent(clientJson(1, "111", true)));
  files.updateCurrentClientId(1);
  clock->advance(0);
  ASSERT_TRUE(files.currentJobTable());
  EXPECT_TRUE(files.currentJobTable()->empty());

  // Some rows are less obvious: 40 of 10 bytes is capped at 10 and done, the error "skipped"
  // counts as done and not as a failure, an id given as "17" is read as 17, and an unreadable id
  // "x" becomes 0.
  struct Case {
    json job;
    int64_t id;
    ui::JobState state;
    int64_t finished;
    const char* display;
  } cases[] = {
      {{{"connId", 1}, {"id", 2}, {"dataSource", "/a"}, {"totalSize", 10}, {"finishedSize", 0}}, 2, ui::JobState::none, 0, "Waiting"},
      {{{"connId", 1}, {"id", 3}, {"totalSize", 10}, {"finishedSize", 4}}, 3, ui::JobState::inProgress, 4, "Transfer file"},
      {{{"connId", 1}, {"id", 4}, {"totalSize", 10}, {"finishedSize", 40}}, 4, ui::JobState::done, 10, "Finished"},
      {{{"connId", 1}, {"id", 5}, {"totalSize", 10}, {"cancel", true}}, 5, ui::JobState::done, 0, "Skipped"},
      {{{"connId", 1}, {"id", 6}, {"totalSize", 10}, {"error", "skipped"}}, 6, ui::JobState::done, 0, "Skipped"},
      {{{"connId", 1}, {"id", 7}, {"totalSize", 10}, {"error", "disk full"}}, 7, ui::JobState::error, 0, "Error"},
      {{{"connId", 1}, {"id", "17"}, {"totalSize", 10}, {"done", true}, {"error", nullptr}}, 17, ui::JobState::done, 0, "Finished"},
      {{{"connId", 1}, {"id", "x"}, {"isRemote", true}}, 0, ui::JobState::none, 0, "Waiting"},
  };
  for (const auto& c : cases) {
    transfer(c.job);
    const auto& rows = *files.table(1);
    auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.id == c.id; });
    ASSERT_NE(it, rows.end()) << c.job.dump();
    EXPECT_EQ(it->state, c.state) << c.job.dump();
    EXPECT_EQ(it->finishedSize, c.finished) << c.job.dump();
    EXPECT_EQ(it->displayKey(), c.display) << c.job.dump();
  }
  // The reference is kept while further reports come in, so the checks below see the live table,
  // not a snapshot.
  const auto& rows = *files.table(1);
  EXPECT_EQ(rows.size(), std::size(cases));
  EXPECT_EQ(rows.back().action, ui::CmFileAction::remoteToLocal);
  EXPECT_EQ(rows.front().action, ui::CmFileAction::localToRemote);
  EXPECT_EQ(rows.front().fileName, "/a");
  // Every job that added a row raised the badge by one.
  EXPECT_EQ(server().clients[0]->unreadChatMessageCount->get(), static_cast<int>(std::size(cases)));

  // The same job again updates its row; finished 0 keeps the state.
  transfer(json{{"connId", 1}, {"id", 3}, {"totalSize", 10}, {"finishedSize", 0}});
  EXPECT_EQ(rows.size(), std::size(cases));
  // Row 1 is job 3. A finished size of 0 does not send a running job back to waiting.
  EXPECT_EQ(rows[1].state, ui::JobState::inProgress);

  // Speed: bytes moved since the last update, at most once a second; a
  // list updates its jobs together.
  const json list = json::array({{{"connId", 1}, {"id", 3}, {"totalSize", 10000}, {"finishedSize", 100}, {"transferred", 100}},
                                 {{"connId", 1}, {"id", 2}, {"totalSize", 10000}, {"finishedSize", 50}, {"transferred", 50}}});
  clock->advance(1000);
  transfer(list);
  // Nothing had been transferred before, so 100 bytes over the elapsed second give 100, and job 2
  // in row 0 gets 50 from the same report.
  EXPECT_EQ(rows[1].speed, 100);
  EXPECT_EQ(rows[0].speed, 50);
  clock->advance(500);
  json later = list;
  later[0]["transferred"] = 600;
  transfer(later);
  EXPECT_EQ(rows[1].speed, 100);  // under a second: sizes only
  clock->advance(500);
  // The second is now complete and the speed is 900 - 100 = 800. The report of 600 in between did
  // not move the base; if it had, the result would be 300.
  later[0]["transferred"] = 900;
  transfer(later);
  EXPECT_EQ(rows[1].speed, 800);

  // A value of the wrong type fails the whole report.
  transfer(json{{"connId", 1}, {"id", 99}, {"totalSize", "10"}});
  files.onFileTransferLog(nlohmann::ordered_json{{"transfer", "{"}});
  // One report has text where a number is needed and the other is not valid JSON. Each gives one
  // log line and neither adds a row.
  EXPECT_EQ(logCount("onFileTransferLog:"), 2);
  EXPECT_EQ(rows.size(), std::size(cases));
}

TEST_F(ConnectionManager, AFolderRemovalFoldsTheRemovalsInsideIt) {
  auto& files = *ffi->cmFileModel;
  server().addConnection(addEvent(clientJson(1, "111", true)));
  server().addConnection(addEvent(clientJson(2, "222", true)));
  files.updateCurrentClientId(1);
  auto remove = [&](const std::string& path, bool dir) {
    files.onFileTransferLog(
        nlohmann::ordered_json{{"remove", json{{"connId", 1}, {"id", 0}, {"path", path}, {"dir", dir}}.dump()}});
  };
  // The first two paths lie inside /d/P, one with each kind of separator. /d/Pxyz only shares the
  // leading characters, and the last is a file removal of the very same path, so neither of those
  // may be folded.
  for (const char* p : {"/d/P/x", "/d/P\\y", "/d/Pxyz", "/d/P"}) remove(p, false);
  auto& unread = *server().clients[0]->unreadChatMessageCount;
  EXPECT_EQ(unread.get(), 4);
  remove("/d/P", true);
  std::vector<QString> names;
  for (const auto& r : *files.table(1)) names.push_back(r.fileName);
  // The remaining file rows keep their order and the folder's own row is appended, which is why
  // /d/P appears twice.
  EXPECT_EQ(names, (std::vector<QString>{"/d/Pxyz", "/d/P", "/d/P"}));
  EXPECT_EQ(unread.get(), 3);  // two folded away, one added

  files.onFileTransferLog(nlohmann::ordered_json{{"create_dir", json{{"connId", 1}, {"id", 8}, {"path", "/d/new"}}.dump()}});
  files.onFileTransferLog(
      nlohmann::ordered_json{{"rename", json{{"connId", 1}, {"path", "/d/a"}, {"newName", "b"}}.dump()}});
  const auto& rows = *files.table(1);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[3].action, ui::CmFileAction::createDir);
  EXPECT_EQ(rows[3].id, 8);
  EXPECT_EQ(rows[4].action, ui::CmFileAction::rename);
  EXPECT_EQ(rows[4].fileName, "/d/a -> b");
  // The badge was at 3, and creating a directory and renaming add one each.
  EXPECT_EQ(unread.get(), 5);
  // A connection whose tab was never selected keeps its reports too.
  files.onFileTransferLog(nlohmann::ordered_json{{"create_dir", json{{"connId", 2}, {"path", "/x"}}.dump()}});
  ASSERT_TRUE(files.table(2));
  EXPECT_EQ(files.table(2)->size(), 1u);
  EXPECT_EQ(server().clients[1]->unreadChatMessageCount->get(), 1);
  // A path of the wrong type drops the report, so the table keeps its five rows.
  files.onFileTransferLog(nlohmann::ordered_json{{"rename", json{{"connId", 1}, {"path", 5}}.dump()}});
  EXPECT_EQ(rows.size(), 5u);
}

// The side page: opening clears the selected client's badge and widens the
// window; a second toggle while the first resizes does nothing; while it
// shows a connection, that connection's new log rows raise no badge.
TEST_F(ConnectionManager, SidePageTogglesOnceAtATimeAndSilencesItsConnectionsBadge) {
  chat().isConnManager = true;
  server().addConnection(addEvent(clientJson(1, "111", true)));
  auto& unread = *server().clients[0]->unreadChatMessageCount;
  unread.set(2);
  std::vector<int> widths;
  bool release = false;
  // The resize hook records the width and then stays suspended until release is set. That holds
  // the first toggle in the middle of its work so the second can meet it there.
  chat().setCmWindowWidth = [&](int width) -> QCoro::Task<> {
    widths.push_back(width);
    while (!release) co_await ui::sleepFor(*clock, 10);
  };
  auto first = chat().toggleCMSidePage();
  auto second = chat().toggleCMSidePage();
  // The second toggle has already finished although the first is still waiting, so it returned
  // without asking for a resize.
  EXPECT_TRUE(second.isReady());
  // The badge is cleared before the resize ends, while the page counts as shown only afterwards.
  EXPECT_EQ(unread.get(), 0);
  EXPECT_FALSE(chat().isShowCMSidePage());
  release = true;
  // The hook sleeps 10 ms at a time on the virtual clock, so this step wakes it to see release.
  clock->advance(10);
  ASSERT_TRUE(bridge_test::run(first));
  EXPECT_TRUE(chat().isShowCMSidePage());
  EXPECT_EQ(widths, std::vector<int>{700});

  auto& files = *ffi->cmFileModel;
  // Client 1 becomes the one whose log is on display, so its next row leaves the badge at 0. After
  // the page is closed another row raises it again.
  files.updateCurrentClientId(1);
  files.onFileTransferLog(nlohmann::ordered_json{{"create_dir", json{{"connId", 1}, {"path", "/d"}}.dump()}});
  EXPECT_EQ(unread.get(), 0);
  ASSERT_TRUE(bridge_test::run(chat().toggleCMSidePage()));
  // Closing narrows the window back to 300. The hook returns at once this time, as release is
  // still set.
  EXPECT_EQ(widths, (std::vector<int>{700, 300}));
  files.onFileTransferLog(nlohmann::ordered_json{{"create_dir", json{{"connId", 1}, {"path", "/e"}}.dump()}});
  EXPECT_EQ(unread.get(), 1);
}

// Enter sends (trimmed), Shift+Enter goes to the field, Enter in an empty
// input is swallowed; in CM mode a send waits for the click-time check.
TEST_F(ConnectionManager, EnterSendsThroughTheClickGuardInConnectionManagerMode) {
  chat().isConnManager = true;
  core::setCmClients(json::array({clientJson(1, "111", true)}));  // the polls keep it listed
  server().addConnection(addEvent(clientJson(1, "111", true)));
  chat().changeCurrentKey({"111", 1});
  EXPECT_TRUE(chat().handleInputKey(Qt::Key_Return, false));  // empty: consumed, nothing sent
  chat().textController.set(" hello ");
  // False means the key was not consumed and goes on to the text field: Shift+Enter there makes a
  // new line, and ordinary letters are typed as usual.
  EXPECT_FALSE(chat().handleInputKey(Qt::Key_Return, true));
  EXPECT_FALSE(chat().handleInputKey(Qt::Key_A, false));
  clock->advance(1000);
  core::setCmClickTime(static_cast<double>(clock->nowMs() - 10));  // an injected click just now
  EXPECT_TRUE(chat().handleInputKey(Qt::Key_Return, false));
  ASSERT_TRUE(waitUntil([&] {
    clock->advance(5);
    return !core::journalOf("cm_get_click_time").empty();
  }));
  // The send must not happen, so the core's answer is delivered and handled before the journal is
  // checked.
  core::flush();
  QTest::qWait(20);
  EXPECT_TRUE(core::journalOf("cm_send_chat").empty());
  // A dropped send leaves the input as it was, spaces included, so nothing typed is lost. Only the
  // successful send below clears it.
  EXPECT_EQ(chat().textController.get(), " hello ");

  core::setCmClickTime(0);
  EXPECT_TRUE(chat().handleInputKey(Qt::Key_Enter, false));
  ASSERT_TRUE(waitUntil([&] {
    clock->advance(5);
    return !core::journalOf("cm_send_chat").empty();
  }));
  EXPECT_EQ(core::journalOf("cm_send_chat")[0].args["msg"], "hello");
  EXPECT_TRUE(chat().textController.get().isEmpty());
}

// Client mode: a message for a session tab that is not selected raises the
// peer's badge; in a minimised window it brings the window to the front on
// that tab instead.
TEST_F(ConnectionManager, ClientModeMessagesForHiddenTabsCountOrRaiseTheWindow) {
  ffi->id = "555";
  ui::common::UnreadChatCountState::init(engine->registry(), "555");
  auto unread = ui::common::UnreadChatCountState::find(engine->registry(), "555");
  auto& tabs = engine->ui().tabs();
  for (const char* key : {"555", "777"}) {
    ui::TabInfo tab;
    tab.key = key;
    tab.label = key;
    tabs.add(std::move(tab));
  }
  // The tab list takes an index here, so the key is looked up first. Selecting 777 leaves the
  // session's own tab 555 hidden.
  tabs.jumpTo(*tabs.indexOf("777"), false);
  int raised = 0;
  chat().windowToFront = [&] { ++raised; };
  bool opened = false;
  // The flag stands for the floating window: opening sets it, and the chat reads it back to tell
  // whether a window is already there.
  chat().chatWindowOpen = [&] { return opened; };
  chat().openChatWindow = [&](QPointF) { opened = true; };
  ASSERT_TRUE(bridge_test::run(chat().receive(ui::ChatModel::clientModeID, "hello")));
  EXPECT_EQ(unread->get(), 1);
  EXPECT_EQ(raised, 0);
  EXPECT_TRUE(opened);  // the floating window opened for it
  engine->ui().state().isMinimized = true;
  ASSERT_TRUE(bridge_test::run(chat().receive(ui::ChatModel::clientModeID, "again")));
  // The badge stays at 1 because raising the window on tab 555 shows the message directly. Both
  // messages are still stored in the conversation.
  EXPECT_EQ(unread->get(), 1);
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(tabs.selected(), *tabs.indexOf("555"));
  EXPECT_EQ(chat().find({"555", ui::ChatModel::clientModeID})->messages.size(), 2u);
  EXPECT_EQ(chat().currentKey.connId, ui::ChatModel::clientModeID);
}

// The floating chat window of a session: it opens at the start position the
// first time, is kept inside its page while dragged, opens where it was
// left afterwards, and shows itself focused again after a press into it.
TEST_F(ConnectionManager, FloatingChatWindowRemembersWhereItWasLeft) {
  QWidget page;
  page.resize(800, 600);
  page.show();
  ui::common::DraggableKeyPosition position("draggablePositionChat", *clock);
  ui::installChatWindow(chat(), &page, position, {});
  // The window is looked up by name each time, since the one found before closing must not be used
  // after it.
  auto window = [&] { return dynamic_cast<ui::DraggableChatWindow*>(page.findChild<QWidget*>("chatWindow")); };
  chat().toggleChatOverlay();
  ASSERT_NE(window(), nullptr);
  EXPECT_EQ(window()->geometry(), QRect(20, 80, 250, 350));
  EXPECT_TRUE(chat().chatWindowOpen());
  // The argument is an offset, not a position. Horizontally 20 + 2000 is limited to 800 - 250 =
  // 550; vertically 80 + 10 = 90 is within the page and kept.
  window()->onDragUpdate(QPointF(2000, 10));
  EXPECT_EQ(window()->geometry(), QRect(550, 90, 250, 350));  // not beyond the right edge
  EXPECT_EQ(chat().chatWindowPosition, QPointF(550, 90));
  chat().isWindowFocus.set(false);
  // The click goes to the viewport because that child, not the text edit around it, receives mouse
  // events.
  QTest::mouseClick(window()->page()->input()->viewport(), Qt::LeftButton);
  EXPECT_TRUE(chat().isWindowFocus.get());
  auto* close = dynamic_cast<QAbstractButton*>(window()->findChild<QWidget*>("chatWindowClose"));
  ASSERT_NE(close, nullptr);
  close->click();
  EXPECT_FALSE(chat().chatWindowOpen());
  // The event loop gets a turn before the window is opened and looked up again.
  QTest::qWait(5);
  chat().toggleChatOverlay();
  ASSERT_NE(window(), nullptr);
  EXPECT_EQ(window()->pos(), QPoint(550, 90));
  chat().close();
  EXPECT_FALSE(chat().chatWindowOpen());
}

// The floating window over a session page's overlay: opening it blocks the
// page behind it, a press beside it unblocks the page and dims the title,
// a press into it shows it focused again, and closing it unblocks the page.
TEST_F(ConnectionManager, FloatingChatWindowDimsWhenThePageBesideItIsClicked) {
  auto* content = new QWidget;
  ui::common::BlockableOverlay overlay(content);
  overlay.resize(800, 600);
  overlay.show();
  auto state = std::make_shared<ui::common::BlockableOverlayState>(&overlay);
  // This joins the overlay state to the session's chat, so that opening and closing the window can
  // block and unblock the page.
  state->applyFfi(*ffi);
  ui::common::DraggableKeyPosition position("draggablePositionChat", *clock);
  ui::installChatWindow(chat(), &overlay, position, {});
  chat().toggleChatOverlay();
  auto* window = dynamic_cast<ui::DraggableChatWindow*>(overlay.findChild<QWidget*>("chatWindow"));
  ASSERT_NE(window, nullptr);
  // The darkest pixel of the title as drawn: the dimmed title is lighter.
  auto darkest = [&] {
    QTest::qWait(5);
    const QImage img = window->findChild<QWidget*>("chatWindowTitle")->grab().toImage();
    // The search starts from white, 255 for each of the three channels, and keeps the smallest
    // sum. The short wait before the grab lets a pending repaint take effect.
    int least = 255 * 3;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        least = std::min(least, c.red() + c.green() + c.blue());
      }
    return least;
  };
  EXPECT_TRUE(overlay.middleBlocked());
  // The focused title is measured before any click, as the reference both steps are compared with.
  const int focused = darkest();
  // The order matters: the first step dims the title and unblocks the page, and the second has to
  // bring both back.
  struct Step {
    QWidget* target;
    bool focusedAfter;
  } steps[] = {{overlay.findChild<QWidget*>("middleLayer"), false},
               {window->page()->input()->viewport(), true}};
  for (const auto& step : steps) {
    ASSERT_NE(step.target, nullptr);
    // The press lands where the user clicks: beside the window on the layer.
    const QPoint at = step.target == window->page()->input()->viewport()
                          ? QPoint(5, 5)
                          : step.target->mapFrom(&overlay, QPoint(700, 550));
    // The window covers x from 20 to 270 and y from 80 to 430, so the overlay point (700, 550) is
    // clearly beside it. It is mapped into the layer's own coordinates because mouseClick expects
    // those.
    QTest::mouseClick(step.target, Qt::LeftButton, {}, at);
    EXPECT_EQ(chat().isWindowFocus.get(), step.focusedAfter);
    // Focus and blocking go together: the page is blocked exactly while the window is shown as
    // focused.
    EXPECT_EQ(overlay.middleBlocked(), step.focusedAfter);
    if (step.focusedAfter) {
      EXPECT_EQ(darkest(), focused);
    } else {
      EXPECT_GT(darkest(), focused);
    }
  }
  dynamic_cast<QAbstractButton*>(window->findChild<QWidget*>("chatWindowClose"))->click();
  EXPECT_FALSE(chat().chatWindowOpen());
  EXPECT_FALSE(overlay.middleBlocked());
  // The overlay and its state are local to this test, while the chat lives until TearDown, so the
  // link is cut before they go.
  chat().setOverlayState(nullptr);
}

}  // namespace

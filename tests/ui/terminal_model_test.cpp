// A terminal of a terminal session against the stand-in core: input held
// until "opened", the open and close limits on virtual time, the events
// written into the emulator, the output held before the first layout, the
// event readers and the sessions shared by the tabs of one peer.
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/scheduler.h"
#include "bridge_test_support.h"
#include "desktop/pages/terminal_connection_manager.h"
#include "models/model.h"
#include "models/terminal_model.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using bridge_test::run;
using bridge_test::waitUntil;
using ui::FFI;
using ui::Json;
using ui::TerminalConnectionManager;
using ui::TerminalModel;

namespace {

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    // No peer information: the tests open the terminal themselves.
    core::scriptPeer([](const std::string&, const std::vector<int32_t>&) { return std::vector<core::Msg>{}; });
    auto clock = std::make_unique<ui::VirtualScheduler>();
    scheduler = clock.get();
    engine = std::make_unique<ui::AppEngine>(host, QStringList{}, ui::bridge::processSymbolLookup(),
                                          [this](const std::string& line) { logs.push_back(line); });
    engine->setScheduler(std::move(clock));
    ASSERT_TRUE(run(engine->start()));
    ffi = FFI::create(*engine);
    ui::FfiStartArgs args;
    args.id = "123";
    args.isTerminal = true;
    ffi->start(std::move(args));
    model = std::make_shared<TerminalModel>(*ffi, 1);
    model->addListener([this] { ++notified; });
    ffi->registerTerminalModel(1, model);
  }
  void TearDown() override {
    model.reset();
    closeWindow();
    core::reset();
  }
  void closeWindow() {
    if (ffi && ffi->started() && !ffi->closed) run(ffi->close());
    ffi.reset();
    engine.reset();
  }

  static Json event(const std::string& type, Json extra = Json::object()) {
    Json e{{"name", "terminal_response"}, {"terminal_id", 1}, {"type", type}};
    for (auto& [k, v] : extra.items()) e[k] = v;
    return e;
  }
  void opened() { model->handleTerminalResponse(event("opened", {{"success", true}})); }
  std::vector<std::string> sentInputs() const {
    std::vector<std::string> out;
    for (const auto& e : core::journalOf("session_send_terminal_input")) out.push_back(e.args["data"].get<std::string>());
    return out;
  }
  bool logged(const std::string& line) const { return std::find(logs.begin(), logs.end(), line) != logs.end(); }

  bridge_test::FakeHost host;
  std::vector<std::string> logs;
  ui::VirtualScheduler* scheduler = nullptr;
  std::unique_ptr<ui::AppEngine> engine;
  std::shared_ptr<FFI> ffi;
  std::shared_ptr<TerminalModel> model;
  int notified = 0;
};

TEST_F(Terminal, InputTypedBeforeOpenedReachesTheCoreAfterItInTypingOrder) {
  model->terminal.emitOutput("ec");
  model->terminal.emitOutput("ho hi\r");
  EXPECT_TRUE(sentInputs().empty());
  EXPECT_EQ(model->bufferedInputs(), 2u);
  EXPECT_TRUE(logged("[TerminalModel] Terminal not opened yet, buffering input"));

  opened();
  ASSERT_TRUE(waitUntil([&] { return notified == 1; }));  // told once the buffer is sent
  EXPECT_EQ(sentInputs(), (std::vector<std::string>{"ec", "ho hi\r"}));
  EXPECT_EQ(core::journalOf("session_send_terminal_input").at(0).args["terminalId"], 1);

  model->terminal.emitOutput("x");
  ASSERT_TRUE(waitUntil([&] { return sentInputs().size() == 3; }));
  EXPECT_EQ(sentInputs().back(), "x");
}

TEST_F(Terminal, OpeningAsksForTheViewSizeAndAnUnansweredOpenTimesOutAfterFiveSeconds) {
  model->terminal.resize(100, 30, 8, 16);
  core::scriptAsync("session_open_terminal", {});  // the core never answers
  auto task = model->openTerminal();
  ASSERT_TRUE(waitUntil([] { return core::journalOf("session_open_terminal").size() == 1; }));
  const Json args = core::journalOf("session_open_terminal").at(0).args;
  EXPECT_EQ(args["rows"], 30);
  EXPECT_EQ(args["cols"], 100);
  scheduler->advance(4999);
  EXPECT_FALSE(task.isReady());
  scheduler->advance(1);
  ASSERT_TRUE(run(task));
  EXPECT_TRUE(logged("[TerminalModel] Error calling sessionOpenTerminal: sessionOpenTerminal timed out after 5 seconds"));
  EXPECT_TRUE(model->terminal.written().endsWith("Failed to open terminal: Connection timeout\r\n"));
  EXPECT_FALSE(model->terminalOpened());
}

// A window that goes while an open waits for its reply frees the model:
// the pending open holds nothing past its window.
TEST_F(Terminal, AnOpenPendingWhenTheWindowGoesLeavesNothingBehind) {
  core::scriptAsync("session_open_terminal", {});  // the core never answers
  std::weak_ptr<TerminalModel> weak = model;
  model->openTerminal();  // detached, as the page starts it
  ASSERT_TRUE(waitUntil([] { return core::journalOf("session_open_terminal").size() == 1; }));
  ffi->unregisterTerminalModel(1);
  model.reset();
  EXPECT_FALSE(weak.expired());  // the open still waits
  closeWindow();
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(logged("[TerminalModel] sessionOpenTerminal called successfully"));
}

TEST_F(Terminal, CloseTerminalClearsTheOpenedFlagOnEveryPathAndASecondCloseDoesNothing) {
  struct Case {
    const char* name;
    std::optional<std::vector<core::Msg>> replies;  // nullopt: the default answer
    bool timesOut;
    std::string log;
  } cases[] = {
      {"answered", std::nullopt, false, "[TerminalModel] sessionCloseTerminal called successfully"},
      {"failed", std::vector<core::Msg>{core::replyError("E", "no such terminal")}, false,
       "[TerminalModel] Error calling sessionCloseTerminal: "},
      {"unanswered", std::vector<core::Msg>{}, true,
       "[TerminalModel] Error calling sessionCloseTerminal: sessionCloseTerminal timed out after 3 seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    notified = 0;
    const size_t asked = core::journalOf("session_close_terminal").size();
    if (c.replies) core::scriptAsync("session_close_terminal", *c.replies);
    opened();
    ASSERT_TRUE(waitUntil([&] { return notified == 1; }));
    auto task = model->closeTerminal();
    ASSERT_TRUE(waitUntil([&] { return core::journalOf("session_close_terminal").size() == asked + 1; }));
    EXPECT_EQ(core::journalOf("session_close_terminal").back().args["terminalId"], 1);
    if (c.timesOut) {
      scheduler->advance(2999);
      QCoreApplication::processEvents();
      EXPECT_FALSE(task.isReady());
      EXPECT_TRUE(model->terminalOpened());
      scheduler->advance(1);
    }
    ASSERT_TRUE(run(task));
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const auto& l) { return l.rfind(c.log, 0) == 0; }));
    EXPECT_FALSE(model->terminalOpened());
    EXPECT_EQ(notified, 2);

    ASSERT_TRUE(run(model->closeTerminal()));  // not open: nothing is asked, nobody told
    EXPECT_EQ(core::journalOf("session_close_terminal").size(), asked + 1);
    EXPECT_EQ(notified, 2);
  }
}

TEST_F(Terminal, EventsAreWrittenIntoTheEmulator) {
  model->terminal.resize(80, 24, 8, 16);  // laid out: output goes straight in
  bool closedHook = false;
  model->onTerminalClosed = [&] { closedHook = true; };

  model->handleTerminalResponse(event("opened", {{"success", "false"}, {"message", "no shell"}}));
  EXPECT_EQ(model->terminal.written(), "Failed to open terminal: no shell\r\n");
  EXPECT_FALSE(model->terminalOpened());

  opened();
  EXPECT_TRUE(model->terminalOpened());
  model->handleTerminalResponse(event("data", {{"data", QByteArray("h\xc3\xa9").toBase64().toStdString()}}));
  model->handleTerminalResponse(event("data", {{"data", "not base64!"}}));  // shown as it came
  model->handleTerminalResponse(event("data", {{"data", Json::array({0x6f, 0x6b})}}));
  model->handleTerminalResponse(event("data", {{"data", 5}}));
  EXPECT_TRUE(logged("[TerminalModel] Unknown data type: number"));
  model->handleTerminalResponse(event("error"));
  model->handleTerminalResponse(event("closed", {{"exit_code", "3"}}));
  // What is past a loop turn's writing budget (a loaded machine) is written in the next turns.
  const QString all = QString::fromUtf8("Failed to open terminal: no shell\r\nhénot base64!ok"
                                        "\r\nTerminal error: Unknown error\r\n"
                                        "\r\nTerminal closed with exit code: 3\r\n");
  EXPECT_TRUE(waitUntil([&] { return model->terminal.written() == all; })) << model->terminal.written().toStdString();
  EXPECT_FALSE(model->terminalOpened());
  EXPECT_TRUE(closedHook);

  const QString before = model->terminal.written();
  model->handleTerminalResponse(Json{{"terminal_id", 2}, {"type", "closed"}});
  EXPECT_EQ(model->terminal.written(), before);
  EXPECT_TRUE(logged("[TerminalModel] Ignoring event for terminal 2 (not mine)"));
}

TEST_F(Terminal, OutputBeforeTheFirstLayoutKeepsOnlyTheNewest8192Characters) {
  model->handleTerminalResponse(event("data", {{"data", QByteArray(10000, 'a').append('b').toBase64().toStdString()}}));
  EXPECT_EQ(model->bufferedChars(), 8192);
  EXPECT_TRUE(model->terminal.written().isEmpty());
  model->terminal.resize(80, 24, 8, 16);
  EXPECT_TRUE(model->viewReady());
  EXPECT_EQ(model->terminal.written(), QString(8191, 'a') + "b");
  EXPECT_TRUE(logged("[TerminalModel] Flushing 8192 buffered chars (1 chunks)"));
}

TEST_F(Terminal, TheHeldOutputIsNeverCutInsideAnEscapeSequence) {
  // The newest 8192 characters would start inside the colour sequence.
  const QByteArray tail = "\x1b[38;5;196m" + QByteArray(8190, 'x');
  model->handleTerminalResponse(event("data", {{"data", (QByteArray(100, 'a') + tail).toBase64().toStdString()}}));
  EXPECT_EQ(model->bufferedChars(), 8190);
  model->terminal.resize(80, 24, 8, 16);
  EXPECT_EQ(model->terminal.written(), QString(8190, 'x'));
  EXPECT_EQ(model->terminal.lineText(0), QString(80, 'x'));  // no stray "8;5;196m"
}

TEST_F(Terminal, ACharacterSplitAcrossDataEventsArrivesWhole) {
  model->terminal.resize(80, 24, 8, 16);
  opened();
  const QByteArray text = "a\xe2\x82\xac\xf0\x9f\x98\x80z";
  for (qsizetype cut = 1; cut < text.size(); ++cut) {
    model->handleTerminalResponse(event("data", {{"data", text.left(cut).toBase64().toStdString()}}));
    model->handleTerminalResponse(event("data", {{"data", text.mid(cut).toBase64().toStdString()}}));
    model->handleTerminalResponse(event("data", {{"data", QByteArray("\r\n").toBase64().toStdString()}}));
  }
  // Output past a loop turn's writing budget (a loaded machine) is written
  // in the next turns: wait for the last line.
  const int last = static_cast<int>(text.size()) - 2;
  EXPECT_TRUE(waitUntil([&] { return model->terminal.lineText(last) == QString::fromUtf8(text); }));
  for (qsizetype line = 0; line < text.size() - 1; ++line)
    EXPECT_EQ(model->terminal.lineText(static_cast<int>(line)), QString::fromUtf8(text)) << line;
}

// One data event far larger than a turn can write goes in over several
// turns, timers running between its pieces, and no character is cut in two.
TEST_F(Terminal, OneHugeDataEventIsWrittenOverSeveralTurnsInWholeCharacters) {
  model->terminal.resize(80, 24, 8, 16);
  opened();
  constexpr int kLines = 20000;  // about 200,000 characters: several of the largest pieces
  QByteArray flood;
  for (int i = 1; i <= kLines; ++i) flood += QByteArray::number(i) + " \xf0\x9f\x98\x80\r\n";
  auto highestShown = [&] {
    const auto& t = model->terminal;
    int highest = 0;
    for (int l = std::max(0, t.lineCount() - t.viewHeight()); l < t.lineCount(); ++l)
      highest = std::max(highest, t.lineText(l).section(' ', 0, 0).toInt());
    return highest;
  };
  int ticksBetween = 0;
  QTimer ticks;
  ticks.setInterval(0);
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    const int highest = highestShown();
    ticksBetween += highest > 0 && highest < kLines;
  });
  ticks.start();
  model->handleTerminalResponse(event("data", {{"data", flood.toBase64().toStdString()}}));
  ASSERT_TRUE(waitUntil([&] { return highestShown() == kLines; }, 120000));
  ticks.stop();
  EXPECT_GE(ticksBetween, 2);
  const auto& t = model->terminal;
  int lines = 0;  // every line kept (scrollback and screen) shows its character whole
  for (int l = 0; l < t.lineCount(); ++l) {
    const QString line = t.lineText(l);
    if (line.trimmed().isEmpty()) continue;  // the row the cursor waits on
    ASSERT_TRUE(line.contains(QString::fromUtf8("\xf0\x9f\x98\x80"))) << l << " " << line.toStdString();
    ++lines;
  }
  EXPECT_GT(lines, 1000);
}

TEST_F(Terminal, TwoPiecesOfFiveThousandBeforeLayoutLeaveOnlyTheSecond) {
  model->handleTerminalResponse(event("data", {{"data", QByteArray(5000, 'a').toBase64().toStdString()}}));
  model->handleTerminalResponse(event("data", {{"data", QByteArray(5000, 'b').toBase64().toStdString()}}));
  EXPECT_EQ(model->bufferedChars(), 5000);
  model->terminal.resize(80, 24, 8, 16);
  EXPECT_EQ(model->terminal.written(), QString(5000, 'b'));
}

TEST_F(Terminal, ResizeReachesTheCoreOnlyWhileOpenAndBadSizesAreRefused) {
  model->terminal.resize(0, 24, 8, 16);
  EXPECT_TRUE(logged("[TerminalModel] Invalid terminal dimensions: 0x24 (pixel: 8x16)"));
  model->terminal.resize(90, 20, 8, 16);
  opened();
  model->terminal.resize(120, 40, 8, 16);
  ASSERT_TRUE(waitUntil([] { return core::journalOf("session_resize_terminal").size() == 1; }));
  EXPECT_EQ(core::journalOf("session_resize_terminal").at(0).args["rows"], 40);
  EXPECT_EQ(core::journalOf("session_resize_terminal").at(0).args["cols"], 120);
}

TEST_F(Terminal, EventReadersTakeValuesTextsAndLogTheRest) {
  struct Case {
    Json evt;
    int id;
    std::string log;
  } ids[] = {
      {{{"terminal_id", 7}}, 7, ""},
      {{{"terminal_id", "7"}}, 7, ""},
      {{{"terminal_id", "x7"}}, 0, "[TerminalModel] Failed to parse terminal_id as integer: x7. Expected a numeric string."},
      {Json::object(), 0, "[TerminalModel] Event does not contain terminal_id"},
      {{{"terminal_id", true}}, 0, "[TerminalModel] Unexpected terminal_id type: boolean, value: true. Expected int or String."},
  };
  for (const auto& c : ids) {
    std::vector<QString> lines;
    EXPECT_EQ(TerminalModel::getTerminalIdFromEvt(c.evt, [&](const QString& l) { lines.push_back(l); }), c.id) << c.evt.dump();
    EXPECT_EQ(lines.empty() ? "" : lines.front().toStdString(), c.log);
  }
  EXPECT_EQ(TerminalModel::getExitCodeFromEvt(Json{{"exit_code", "3"}}), 3);
  EXPECT_EQ(TerminalModel::getExitCodeFromEvt(Json::object()), 0);
  EXPECT_TRUE(TerminalModel::getSuccessFromEvt(Json{{"success", "TRUE"}}));
  EXPECT_TRUE(TerminalModel::getSuccessFromEvt(Json{{"success", true}}));
  EXPECT_FALSE(TerminalModel::getSuccessFromEvt(Json{{"success", 1}}));
  EXPECT_FALSE(TerminalModel::getSuccessFromEvt(Json::object()));
}

TEST_F(Terminal, DisposeDropsHeldInputAndASecondDisposeDoesNothing) {
  model->terminal.emitOutput("lost");
  model->dispose();
  model->dispose();
  EXPECT_TRUE(model->disposed());
  EXPECT_EQ(model->bufferedInputs(), 0u);
  opened();
  QCoreApplication::processEvents();
  EXPECT_TRUE(sentInputs().empty());
}

TEST_F(Terminal, AShellOnARealPseudoTerminalEchoesFollowsResizesAndReportsItsExit) {
  model->terminal.resize(80, 24, 8, 16);
  bool closedHook = false;
  model->onTerminalClosed = [&] { closedHook = true; };
  model->terminal.emitOutput("echo hi\r");  // typed before the shell is there
  ASSERT_TRUE(run(model->openTerminal()));
  ASSERT_TRUE(waitUntil([&] { return model->terminalOpened(); }));
  ASSERT_TRUE(waitUntil([&] { return model->terminal.written().contains(QRegularExpression("(\\n|\\$ )hi\\r\\n")); }))
      << model->terminal.written().toStdString();

  model->terminal.resize(100, 30, 8, 16);
  ASSERT_TRUE(waitUntil([] { return core::journalOf("session_resize_terminal").size() == 1; }));
  model->terminal.emitOutput("stty size\r");
  ASSERT_TRUE(waitUntil([&] { return model->terminal.written().contains(QRegularExpression("(\\n|\\$ )30 100\\r\\n")); }))
      << model->terminal.written().toStdString();

  model->terminal.emitOutput("exit 3\r");
  ASSERT_TRUE(waitUntil([&] { return closedHook; }));
  EXPECT_FALSE(model->terminalOpened());
  EXPECT_TRUE(model->terminal.written().endsWith("\r\nTerminal closed with exit code: 3\r\n"));
}

TEST_F(Terminal, TabsOfOnePeerShareOneSessionUntilTheLastIsReleased) {
  const size_t registered = engine->registry().size();
  EXPECT_EQ(TerminalConnectionManager::getExistingConnection(*engine, "456"), nullptr);
  EXPECT_EQ(engine->registry().size(), registered);  // looking registers nothing

  ui::TerminalConnectionArgs args;
  args.peerId = "456";
  auto first = TerminalConnectionManager::getConnection(*engine, args);
  EXPECT_EQ(TerminalConnectionManager::getConnection(*engine, args), first);
  EXPECT_EQ(TerminalConnectionManager::getConnection(*engine, args), first);
  EXPECT_EQ(TerminalConnectionManager::getTerminalCount(*engine, "456"), 3);
  EXPECT_EQ(engine->registry().tryFind<FFI>("terminal_456"), first);
  EXPECT_EQ(core::journalOf("session_add_sync").size(), 2u);  // this fixture's session and the shared one

  TerminalConnectionManager::releaseConnection(*engine, "456");
  EXPECT_EQ(TerminalConnectionManager::getTerminalCount(*engine, "456"), 2);
  TerminalConnectionManager::releaseConnection(*engine, "456");
  TerminalConnectionManager::releaseConnection(*engine, "456");
  EXPECT_TRUE(logged("[TerminalConnectionManager] Closing connection for peer 456 (last reference)"));
  EXPECT_FALSE(TerminalConnectionManager::hasConnection(*engine, "456"));
  EXPECT_EQ(TerminalConnectionManager::getExistingConnection(*engine, "456"), nullptr);
  EXPECT_EQ(engine->registry().tryFind<FFI>("terminal_456"), nullptr);
  ASSERT_TRUE(waitUntil([] { return !core::journalOf("session_close").empty(); }));
}

}  // namespace

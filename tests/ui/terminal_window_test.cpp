// The terminal and port-forward windows through the stand-in host, both
// ends real: a shell on a real pseudo-terminal typed into through the
// painted terminal view, and forwarded ports relaying over loopback TCP to
// an echo server. Screenshots of both windows go to the build's
// screenshots folder for people to look at.
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app_engine.h"
#include "base/desktop_multi_window.h"
#include "base/native_model.h"
#include "bridge_test_support.h"
#include "common/theme.h"
#include "common/widgets/session_dialogs.h"
#include "desktop/pages/port_forward_page.h"
#include "desktop/pages/session_tab_page.h"
#include "desktop/pages/terminal_page.h"
#include "desktop/pages/terminal_tab_page.h"
#include "desktop/widgets/terminal_view.h"
#include "generated_bridge/kelvoran_impl.h"
#include "host.h"
#include "main.h"
#include "models/model.h"
#include "models/terminal_model.h"
#include "option_stores.h"
#include "peers.h"
#include "sessions.h"
#include "stand_in_core.h"
#include "utils/multi_window_manager.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;

namespace {

// Echoes every connection's bytes back, on an ephemeral loopback port.
class EchoServer {
 public:
  EchoServer() {
    _fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(_fd, 8);
    socklen_t n = sizeof a;
    getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &n);
    _port = ntohs(a.sin_port);
    _thread = std::thread([this] {
      while (!_stop) {
        pollfd p{_fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const int c = accept(_fd, nullptr, nullptr);
        if (c < 0) continue;
        char buf[4096];
        for (;;) {
          pollfd q{c, POLLIN, 0};
          if (_stop) break;
          if (poll(&q, 1, 20) <= 0) continue;
          const ssize_t r = read(c, buf, sizeof buf);
          if (r <= 0) break;
          send(c, buf, static_cast<size_t>(r), MSG_NOSIGNAL);
        }
        close(c);
      }
    });
  }
  ~EchoServer() {
    _stop = true;
    _thread.join();
    close(_fd);
  }
  int port() const { return _port; }

 private:
  int _fd = -1;
  int _port = 0;
  std::atomic<bool> _stop{false};
  std::thread _thread;
};

int freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

int connectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What comes back within the wait: the bytes, or "" at the end of the stream.
std::string readSome(int fd, int waitMs = 5000) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, waitMs) <= 0) return "(nothing)";
  char buf[256];
  const ssize_t n = read(fd, buf, sizeof buf);
  return n <= 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

QString screenshotDir() {
  const QString dir = QString(QEXA_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  return dir;
}

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    core::scriptSync("main_get_displays", core::str(R"([{"x":0,"y":0,"w":1920,"h":1080}])"));
    host.createMain({});
    ASSERT_TRUE(bridge_test::run(host.start(0)));
  }
  void TearDown() override { core::reset(); }

  ui::AppEngine* engine(int64_t id) { return dynamic_cast<ui::AppEngine*>(host.engine(id)); }
  ui::KelvoranMultiWindowManager& manager() { return engine(0)->shell().manager(); }
  ui::SessionTabWindow* tabs(int64_t id) {
    auto* e = engine(id);
    return e && e->started() ? e->shell().sessionWindow() : nullptr;
  }
  template <class T>
  bool run(QCoro::Task<T> task) {
    return waitUntil([&] { return task.isReady(); });
  }
  template <class Page>
  Page* page(int64_t window, int index = 0) {
    return tabs(window) ? qobject_cast<Page*>(tabs(window)->pageAt(index)) : nullptr;
  }
  // Whether a line of the terminal's screen or scrollback shows the text.
  static bool shows(const ui::TerminalPage* p, const QString& text) {
    const auto& t = p->model()->terminal;
    for (int l = 0; l < t.lineCount(); ++l)
      if (t.lineText(l) == text) return true;
    return false;
  }
  static QString screen(const ui::TerminalPage* p) {
    const auto& t = p->model()->terminal;
    QStringList lines;
    for (int l = 0; l < t.lineCount(); ++l) lines << t.lineText(l);
    return lines.join('\n');
  }
  void screenshot(int64_t id, const QString& name) {
    QWidget* w = engine(id)->window();
    for (bool dark : {false, true}) {
      ui::applyTheme(w, dark);
      QTest::qWait(50);
      const QImage shot = w->grab().toImage();
      const QString path = screenshotDir() + "/" + name + (dark ? "-dark.png" : "-light.png");
      EXPECT_TRUE(shot.save(path)) << path.toStdString();
    }
  }

  void closeTabsThenWindow(bool persistent);
  // A terminal window for peer 123 whose shell has shown its prompt.
  ui::TerminalPage* openShell() {
    if (!run(manager().newTerminal("123", std::nullopt, "", std::nullopt))) return nullptr;
    if (!waitUntil([&] { return page<ui::TerminalPage>(1) != nullptr; })) return nullptr;
    auto* p = page<ui::TerminalPage>(1);
    engine(1)->window()->resize(900, 560);
    if (!waitUntil([&] { return p->model()->terminalOpened() && p->model()->terminal.written().contains("$ "); }))
      return nullptr;
    return p;
  }

  stand_in::Host host{stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine}};
};

TEST(TerminalTabKeys, KeysSplitAtTheirLastUnderscore) {
  std::vector<QString> logs;
  auto log = [&](const QString& l) { logs.push_back(l); };
  EXPECT_EQ(ui::parseTerminalTabKey("a_b_3", log), std::pair(QString("a_b"), int64_t(3)));
  EXPECT_EQ(ui::parseTerminalTabKey("1234567_2", log), std::pair(QString("1234567"), int64_t(2)));
  EXPECT_FALSE(ui::parseTerminalTabKey("abc_def", log));
  EXPECT_FALSE(ui::parseTerminalTabKey("abc", log));
  EXPECT_FALSE(ui::parseTerminalTabKey("_3", log));
  EXPECT_EQ(logs, (std::vector<QString>{"[TerminalTabPage] Invalid terminalId in tabKey: abc_def",
                                        "[TerminalTabPage] Invalid tabKey format: abc",
                                        "[TerminalTabPage] Invalid tabKey format: _3"}));
}

TEST(TerminalTabKeys, CallsAreLoggedWithoutTheSecretsOfNewTerminal) {
  EXPECT_EQ(ui::terminalCallArgsForLog("new_terminal", R"({"id":"123","password":"secret","connToken":"tok","terminalId":2})"),
            R"({"id":"123","terminalId":2})");
  EXPECT_EQ(ui::terminalCallArgsForLog("restore_terminal_sessions", R"({"peer_id":"123"})"), R"({"peer_id":"123"})");
  EXPECT_EQ(ui::terminalCallArgsForLog("new_terminal", "not json"), "not json");
}

TEST(PortForwardRules, PortFieldsKeepOnlyPortNumbersAndRecordsReadWhole) {
  for (const char* kept : {"0", "8", "80", "65535", "3389"}) EXPECT_EQ(ui::filterPortText(kept), kept);
  for (const char* emptied : {"65536", "080", "00", "-1", "1a", " 1", "999999", "+1"})
    EXPECT_EQ(ui::filterPortText(emptied), "") << emptied;
  const auto rules = ui::portForwardRulesOf(R"({"port_forwards":[[8080,"localhost",80],[2222,"10.0.0.2",22]]})");
  ASSERT_TRUE(rules);
  EXPECT_EQ(*rules, (std::vector<ui::PortForwardRule>{{8080, "localhost", 80}, {2222, "10.0.0.2", 22}}));
  EXPECT_FALSE(ui::portForwardRulesOf(R"({"info":{}})"));
  EXPECT_FALSE(ui::portForwardRulesOf(R"({"port_forwards":[[8080,"localhost"]]})"));
  EXPECT_FALSE(ui::portForwardRulesOf(R"({"port_forwards":[["8080","localhost",80]]})"));
  EXPECT_FALSE(ui::portForwardRulesOf("not json"));
}

TEST(TerminalView, SelectsWithTheMouseReportsTheWheelAndPaintsOncePerFrame) {
  ui::KelvoranTerminal terminal;
  QString sent;
  terminal.onOutput = [&](const QString& s) { sent += s; };
  ui::TerminalView view(terminal);
  view.resize(640, 400);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  EXPECT_EQ(terminal.viewHeight(), 400 / view.cellHeight());
  terminal.write("hello world\r\n");

  // A drag selects; the selection stays with its line as output scrolls.
  const QPoint start = view.pointOf({0, 0}) + QPoint(1, 1);
  QTest::mousePress(&view, Qt::LeftButton, {}, start);
  QTest::mouseMove(&view, view.pointOf({4, 0}) + QPoint(1, 1));
  QTest::mouseRelease(&view, Qt::LeftButton, {}, view.pointOf({4, 0}) + QPoint(1, 1));
  EXPECT_EQ(view.selectedText(), "hello");
  for (int i = 0; i < 40; ++i) terminal.write(QString("more %1\r\n").arg(i));
  EXPECT_GT(terminal.scrollbackLines(), 0);
  EXPECT_EQ(view.selectedText(), "hello");
  EXPECT_TRUE(sent.isEmpty());  // a local selection reports nothing

  // A drag past the top scrolls a line at once, then one per tick up to the
  // oldest line; the selection runs from its start to the pointer.
  view.clearSelection();
  ASSERT_GT(view.maxTopLine(), 1);
  const int bottom = view.topLine();
  const QPoint from = view.pointOf({0, terminal.lineCount() - 2}) + QPoint(1, 1);
  QTest::mousePress(&view, Qt::LeftButton, {}, from);
  QTest::mouseMove(&view, QPoint(from.x(), -20));
  EXPECT_EQ(view.topLine(), bottom - 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.topLine() == 0; }));
  QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(from.x(), -20));
  EXPECT_TRUE(view.selectedText().startsWith("hello world\nmore 0\n")) << view.selectedText().toStdString();
  EXPECT_FALSE(view.followsOutput());
  view.clearSelection();

  // Many writes between two frames paint once.
  QTest::qWait(50);
  const int64_t before = view.frames();
  for (int i = 0; i < 2000; ++i) terminal.write("x");
  EXPECT_EQ(view.frames(), before);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.frames() > before; }));
  QTest::qWait(50);
  EXPECT_LE(view.frames(), before + 2);

  // A full-screen program that asked for SGR reports gets the wheel at the pointer's cell.
  terminal.write("\x1b[?1049h\x1b[?1000h\x1b[?1006h");
  const QPoint over = view.pointOf({10, terminal.scrollbackLines() + 5}) + QPoint(2, 2);
  QWheelEvent up(over, view.mapToGlobal(over), {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&view, &up);
  EXPECT_EQ(sent, "\x1b[<64;11;6M");
  // Without reports it sends a cursor key instead.
  sent.clear();
  terminal.write("\x1b[?1000l");
  QApplication::sendEvent(&view, &up);
  EXPECT_EQ(sent, "\x1b[A");
}

TEST_F(Windows, ATerminalTabRunsARealShellTypedIntoThroughItsView) {
  ASSERT_TRUE(run(manager().newTerminal("123", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(waitUntil([&] { return page<ui::TerminalPage>(1) != nullptr; }));
  auto* p = page<ui::TerminalPage>(1);
  EXPECT_EQ(tabs(1)->peerIds(), QStringList{"123_1"});
  EXPECT_EQ(tabs(1)->controller().state().tabs[0].label, "123 #1");
  engine(1)->window()->resize(900, 560);
  ASSERT_TRUE(waitUntil([&] { return p->model()->terminalOpened(); }));
  ASSERT_TRUE(waitUntil([&] { return p->model()->terminal.written().contains("$ "); }));

  p->view()->setFocus();
  QTest::keyClicks(p->view(), "echo hi");
  QTest::keyClick(p->view(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return shows(p, "hi"); })) << screen(p).toStdString();

  // The shell's window size follows the view's.
  engine(1)->window()->resize(700, 400);
  const auto& t = p->model()->terminal;
  ASSERT_TRUE(waitUntil([&] { return !core::journalOf("session_resize_terminal").empty(); }));
  const QString size = QString("%1 %2").arg(t.viewHeight()).arg(t.viewWidth());
  QTest::keyClicks(p->view(), "stty size");
  QTest::keyClick(p->view(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return shows(p, size); })) << size.toStdString() << "\n" << screen(p).toStdString();

  // Some colour for the screenshot, then a second tab sharing the session.
  QTest::keyClicks(p->view(), "printf '\\033[1;32mgreen\\033[0m \\033[34mblue\\033[0m\\n'; ls /");
  QTest::keyClick(p->view(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return shows(p, "green blue"); })) << screen(p).toStdString();
  engine(1)->window()->resize(900, 560);
  QTest::qWait(100);
  screenshot(1, "terminal-window");

  QTest::keyClick(p->view(), Qt::Key_T, Qt::ControlModifier);  // Command+T
  ASSERT_TRUE(waitUntil([&] { return tabs(1)->tabCount() == 2; }));
  EXPECT_EQ(tabs(1)->peerIds(), (QStringList{"123_1", "123_2"}));
  auto* second = page<ui::TerminalPage>(1, 1);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(waitUntil([&] { return second->model()->terminalOpened(); }));
  EXPECT_EQ(core::sessionsOf("123", 4), 1);  // one terminal session for both tabs

  // "exit 3" ends the shell: the tab shows the code and goes.
  second->view()->setFocus();
  QTest::keyClicks(second->view(), "exit 3");
  QTest::keyClick(second->view(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return tabs(1)->tabCount() == 1; }));
  EXPECT_EQ(tabs(1)->peerIds(), QStringList{"123_1"});
  EXPECT_EQ(core::sessionsOf("123", 4), 1);
}

// The highest number on the terminal's screen rows (0 when none shows).
int highestNumberShown(const ui::TerminalPage* p) {
  const auto& t = p->model()->terminal;
  int highest = 0;
  for (int l = std::max(0, t.lineCount() - t.viewHeight()); l < t.lineCount(); ++l)
    highest = std::max(highest, t.lineText(l).trimmed().toInt());
  return highest;
}

// Runs a function on each event of one kind that reaches a widget.
class EventWatch : public QObject {
 public:
  EventWatch(QWidget* widget, QEvent::Type type, std::function<void()> seen)
      : _type(type), _seen(std::move(seen)) {
    widget->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == _type) _seen();
    return false;
  }

 private:
  QEvent::Type _type;
  std::function<void()> _seen;
};

// A flood of output already waiting in the UI thread's queue is written over
// several turns of the loop: timers run and the view paints between the
// writes instead of once after the whole flood.
TEST_F(Windows, AFloodOfOutputLeavesTheLoopTurnsAndFramesBetweenWrites) {
  core::setTerminalReadAhead(0);  // the core reads all of it while the UI thread is held
  auto* p = openShell();
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->view()->isVisible());

  // The shell says through a FIFO when its flood is out; the UI thread is held
  // until then, so the core's events of the flood all wait in its queue.
  QTemporaryDir dir;
  const QString fifo = dir.path() + "/flood-written";
  ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  const int fd = open(fifo.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  constexpr int kLast = 40000, kWellInside = 25000;  // the pty holds far less than the last 15,000 lines
  p->view()->setFocus();
  QTest::keyClicks(p->view(), QString("seq 1 %1; echo > %2").arg(kLast).arg(fifo));
  QTest::keyClick(p->view(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] {
    const auto sent = core::journalOf("session_send_terminal_input");
    return !sent.empty() && sent.back().args.value("data", std::string()).find('\r') != std::string::npos;
  }));

  // Counted while some of the flood is written and more of it waits: turns
  // of a zero timer, and paints of the view.
  int startedAt = kLast, ticksBetween = 0, framesBetween = 0;
  auto between = [&] {
    const int highest = highestNumberShown(p);
    return highest > startedAt && highest < kWellInside;
  };
  QTimer ticks;
  ticks.setInterval(0);
  QObject::connect(&ticks, &QTimer::timeout, [&] { ticksBetween += between(); });
  EventWatch paints(p->view(), QEvent::Paint, [&] { framesBetween += between(); });
  pollfd ready{fd, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 60000), 1);
  close(fd);
  core::flush();  // what the core has read is posted
  startedAt = highestNumberShown(p);
  ticks.start();
  ASSERT_TRUE(waitUntil([&] { return highestNumberShown(p) == kLast; }, 120000)) << screen(p).toStdString();
  ticks.stop();
  EXPECT_LT(startedAt, kWellInside);
  EXPECT_GE(ticksBetween, 2);
  EXPECT_GE(framesBetween, 1);
}

// While the UI thread takes no output, the core reads no more of a flood
// than a few chunks: the rest waits in the shell, not in memory, and an
// interrupt typed then stops it, so that little more than those chunks
// reaches the screen before the prompt.
TEST_F(Windows, AFloodWaitsInTheShellUntilTheUiTakesItAndAnInterruptStopsIt) {
  auto* p = openShell();
  ASSERT_NE(p, nullptr);
  p->view()->setFocus();
  QTest::keyClicks(p->view(), "m=flood; seq 1 1000000");
  QTest::keyClick(p->view(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] {
    const auto sent = core::journalOf("session_send_terminal_input");
    return !sent.empty() && sent.back().args.value("data", std::string()).find('\r') != std::string::npos;
  }));
  // The UI thread is held (no events) until the core stops reading, or
  // until it has read far more than a few chunks.
  constexpr size_t kFar = 2 << 20;
  while (!core::terminalFlow().waiting && core::terminalFlow().bytesRead < kFar)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_LT(core::terminalFlow().bytesRead, 64u << 10);
  // Control-C reaches the shell at once (the call writes it before its reply).
  const QUuid sid = p->model()->parent.sessionId;
  auto interrupt = engine(1)->platformFFI().ffiBind().sessionSendTerminalInput(sid, 1, "\x03");
  ASSERT_TRUE(waitUntil([&] { return interrupt.isDone(); }));
  // The shell answers again: a command typed now runs. The shell puts its
  // marker together, so only the command's output reads "flood-over",
  // never the echoed command line.
  QTest::keyClicks(p->view(), "echo \"$m-over\"");
  QTest::keyClick(p->view(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return p->model()->terminal.written().contains("flood-over"); }, 60000));
  // seq was stopped: its last numbers never came.
  EXPECT_LT(core::terminalFlow().bytesRead, 1u << 20);
  EXPECT_LT(highestNumberShown(p), 1000000);
}

// Super+C (the Control key of a Mac, Qt's Meta modifier here) typed during a
// flood stops it and the prompt comes back, also when the program that runs
// the core was started ignoring SIGINT (as a script's background job is):
// the shell must not inherit that. The loop runs as the app's does (it
// sleeps when idle), and the core reads no more of the flood than the
// terminal has written: what waits unwritten stays within the read-ahead.
TEST_F(Windows, SuperCStopsAFloodEvenWhenTheCoreWasStartedIgnoringInterrupts) {
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &before);
  struct Restore {
    struct sigaction& old;
    ~Restore() { sigaction(SIGINT, &old, nullptr); }
  } restore{before};
  core::setTerminalReadAhead(2);
  auto* p = openShell();
  ASSERT_NE(p, nullptr);
  p->view()->setFocus();
  QTest::keyClicks(p->view(), "seq 1 10000000");
  QTest::keyClick(p->view(), Qt::Key_Return);
  qsizetype most = 0;
  auto runLoop = [&](int ms, std::function<bool()> done) {
    QEventLoop loop;
    QTimer sample;
    sample.setInterval(1);
    QObject::connect(&sample, &QTimer::timeout, [&] {
      most = std::max(most, p->model()->pendingOutputChars());
      if (done && done()) loop.quit();
    });
    sample.start();
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  };
  runLoop(4000, {});
  ASSERT_GT(highestNumberShown(p), 1000);
  QTest::keyClick(p->view(), Qt::Key_C, Qt::MetaModifier);
  const auto promptBack = [&] {
    const auto& t = p->model()->terminal;
    return t.lineText(t.scrollbackLines() + t.cursor().line) == "$";
  };
  runLoop(60000, promptBack);
  EXPECT_TRUE(promptBack()) << screen(p).toStdString().substr(0, 2000);
  // What the terminal held unwritten stayed within the core's read-ahead
  // (two chunks of 4 KiB), give or take the chunk a busy UI gets now and then.
  EXPECT_LE(most, 3 * 4096);
}

// A loop that never sleeps (a window kept busy, a loop that polls) takes a
// flood as fast as the terminal writes it: the whole of it shows, and what
// waits unwritten never passes the core's read-ahead of two chunks. The
// flood's time is held against the time a terminal of this run takes to
// write the same text straight, so the check means the same at any load
// (a core that fed a busy loop a chunk per quarter second took minutes).
TEST_F(Windows, AFloodFlowsAsFastAsTheTerminalWritesItOnALoopThatNeverSleeps) {
  core::setTerminalReadAhead(2);
  auto* p = openShell();
  ASSERT_NE(p, nullptr);
  p->view()->setFocus();
  constexpr int kLast = 300000;  // 2.2 MB of output
  QString text;
  for (int i = 1; i <= kLast; ++i) text += QString::number(i) + "\r\n";
  QElapsedTimer clock;
  clock.start();
  {
    ui::KelvoranTerminal straight;
    straight.resize(p->model()->terminal.viewWidth(), p->model()->terminal.viewHeight(), 8, 16);
    for (qsizetype at = 0; at < text.size(); at += 4096) straight.write(text.mid(at, 4096));
  }
  const qint64 straightMs = clock.elapsed();
  QTest::keyClicks(p->view(), QString("seq 1 %1").arg(kLast));
  QTest::keyClick(p->view(), Qt::Key_Return);
  clock.restart();
  qsizetype most = 0;
  // The wait turns the loop without ever letting it sleep.
  ASSERT_TRUE(waitUntil(
      [&] {
        most = std::max(most, p->model()->pendingOutputChars());
        return highestNumberShown(p) == kLast;
      },
      600000))
      << highestNumberShown(p);
  const qint64 floodMs = clock.elapsed();
  EXPECT_LE(floodMs, 6 * straightMs + 10000) << "the flood took " << floodMs << " ms, the text written straight "
                                              << straightMs << " ms";
  EXPECT_LE(most, 2 * 4096);
}

// With "Keep terminal sessions on disconnect" on, a closed window's shells
// stay: a new window for the peer shows them again (the kept shell's last
// output, then the same shell answering), and both kept tabs come back.
TEST_F(Windows, KeptShellsShowInTheNextWindowForThePeer) {
  ASSERT_TRUE(run(manager().newTerminal("123", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(waitUntil([&] { return page<ui::TerminalPage>(1) != nullptr; }));
  auto* first = page<ui::TerminalPage>(1);
  ASSERT_TRUE(waitUntil([&] { return first->model()->terminalOpened(); }));
  auto& bind = engine(1)->platformFFI().ffiBind();
  const QUuid sid = first->model()->parent.sessionId;
  bind.sessionToggleOption(sid, "terminal-persistent");
  ASSERT_TRUE(waitUntil([&] { return bind.sessionGetToggleOptionSync(sid, "terminal-persistent"); }));
  QTest::keyClick(first->view(), Qt::Key_T, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return tabs(1)->tabCount() == 2; }));
  auto* second = page<ui::TerminalPage>(1, 1);
  ASSERT_TRUE(waitUntil([&] { return second->model()->terminalOpened(); }));
  // Each shell says which it is.
  for (auto* p : {first, second}) {
    ASSERT_TRUE(waitUntil([&] { return p->model()->terminal.written().contains("$ "); }));
    bind.sessionSendTerminalInput(sid, p->model()->terminalId, "echo shell-$(( $$ * 1 ))-was-here\r");
  }
  // The shell's output line (the echoed command line holds no digits there).
  static const QRegularExpression said("shell-([0-9]+)-was-here");
  auto marker = [](const ui::TerminalPage* p) {
    const auto m = said.match(p->model()->terminal.written());
    return m.hasMatch() ? m.captured(0) : QString();
  };
  ASSERT_TRUE(waitUntil([&] { return !marker(first).isEmpty() && !marker(second).isEmpty(); }));
  const QString markers[] = {marker(first), marker(second)};
  ASSERT_NE(markers[0], markers[1]);

  engine(0)->multiWindow().invokeMethod(1, "onDestroy", QVariant());
  ASSERT_TRUE(waitUntil([&] { return !core::journalOf("session_close").empty(); }));
  ASSERT_TRUE(waitUntil([] { return core::terminalFlow().kept == 2; }));
  EXPECT_TRUE(core::journalOf("session_close_terminal").empty());

  // A new window for the peer: its first terminal is the kept one, and the
  // other kept shell comes back as a second tab.
  ASSERT_TRUE(run(manager().newTerminal("123", std::nullopt, "", std::nullopt)));
  int64_t window = 0;
  ASSERT_TRUE(waitUntil([&] {
    for (int64_t id : host.subWindowIds())
      if (id != 1 && tabs(id) && tabs(id)->tabCount() == 2) window = id;
    return window != 0;
  }));
  EXPECT_EQ(tabs(window)->peerIds(), (QStringList{"123_1", "123_2"}));
  for (int i = 0; i < 2; ++i) {
    auto* p = page<ui::TerminalPage>(window, i);
    ASSERT_TRUE(waitUntil([&] { return p->model()->terminalOpened(); }));
    // The last output shows again, and the same shell answers.
    ASSERT_TRUE(waitUntil([&] { return p->model()->terminal.written().contains(markers[i]); })) << i;
    const QUuid again = p->model()->parent.sessionId;
    engine(window)->platformFFI().ffiBind().sessionSendTerminalInput(again, p->model()->terminalId,
                                                                      "echo again-$(( $$ * 1 ))\r");
    const QString pid = said.match(markers[i]).captured(1);
    ASSERT_TRUE(waitUntil([&] { return p->model()->terminal.written().contains("again-" + pid + "\r\n"); })) << i;
  }
  EXPECT_EQ(core::terminalFlow().kept, 0u);
}

TEST_F(Windows, ARemoteClipboardWriteAsksOnceThenWritesAndRemembers) {
  ASSERT_TRUE(run(manager().newTerminal("123", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(waitUntil([&] { return page<ui::TerminalPage>(1) != nullptr; }));
  auto* p = page<ui::TerminalPage>(1);
  engine(1)->window()->resize(900, 560);
  ASSERT_TRUE(waitUntil([&] { return p->model()->terminal.written().contains("$ "); }));
  QGuiApplication::clipboard()->setText("before");

  // The option is unset: the write waits for the user's word.
  p->view()->setFocus();
  QTest::keyClicks(p->view(), "printf '\\033]52;c;aGk=\\007'");
  QTest::keyClick(p->view(), Qt::Key_Return);
  auto* host = ui::TerminalClipboardNoticeHost::of(*engine(1), tabs(1));
  ASSERT_TRUE(waitUntil([&] { return host->notice() != nullptr; }));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
  EXPECT_EQ(host->notice()->positiveButton()->text(), "Enable");
  EXPECT_EQ(host->notice()->negativeButton()->text(), "Decline");
  QTest::qWait(50);
  screenshot(1, "terminal-clipboard-notice");

  host->notice()->positiveButton()->click();
  ASSERT_TRUE(waitUntil([&] { return host->notice() == nullptr; }));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "hi");
  EXPECT_EQ(core::storedOption(core::Store::Local, "allow-terminal-clipboard-write"), "Y");

  // From now on writes go straight to the clipboard.
  QTest::keyClicks(p->view(), "printf '\\033]52;c;b2s=\\007'");
  QTest::keyClick(p->view(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == "ok"; }));
  EXPECT_EQ(host->notice(), nullptr);
}

// Three tabs of a peer; one closes, then the window closes all.
void Windows::closeTabsThenWindow(bool persistent) {
  {
    const int64_t id = 1;
    ASSERT_TRUE(run(manager().newTerminal("123", std::nullopt, "", std::nullopt)));
    ASSERT_TRUE(waitUntil([&] { return page<ui::TerminalPage>(id) != nullptr; }));
    auto* first = page<ui::TerminalPage>(id);
    ASSERT_TRUE(waitUntil([&] { return first->model()->terminalOpened(); }));
    auto& bind = engine(id)->platformFFI().ffiBind();
    const QUuid sid = first->model()->parent.sessionId;
    if (persistent) {
      bind.sessionToggleOption(sid, "terminal-persistent");
      ASSERT_TRUE(waitUntil([&] { return bind.sessionGetToggleOptionSync(sid, "terminal-persistent"); }));
    }
    QTest::keyClick(first->view(), Qt::Key_T, Qt::ControlModifier);
    QTest::keyClick(first->view(), Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return tabs(id)->tabCount() == 3; }));
    for (int i = 1; i < 3; ++i)
      ASSERT_TRUE(waitUntil([&] { return page<ui::TerminalPage>(id, i)->model()->terminalOpened(); }));
    // One of several tabs closes its terminal either way.
    tabs(id)->closeTab(2);
    ASSERT_TRUE(waitUntil([] { return core::journalOf("session_close_terminal").size() == 1; }));
    EXPECT_EQ(core::journalOf("session_close_terminal")[0].args["terminalId"], 3);
    // All tabs at once: kept terminals stay, the others close.
    engine(0)->multiWindow().invokeMethod(id, "onDestroy", QVariant());
    ASSERT_TRUE(waitUntil([&] { return tabs(id)->tabCount() == 0; }));
    if (persistent) {
      QTest::qWait(200);
      EXPECT_EQ(core::journalOf("session_close_terminal").size(), 1u);
    } else {
      ASSERT_TRUE(waitUntil([] { return core::journalOf("session_close_terminal").size() == 3; }));
    }
  }
}

TEST_F(Windows, WithKeptTerminalsOnlyATabAmongOthersClosesItsTerminal) { closeTabsThenWindow(true); }

TEST_F(Windows, WithoutKeptTerminalsEveryTabClosesItsTerminal) { closeTabsThenWindow(false); }

TEST_F(Windows, NewTerminalTakesAGivenIdAndActiveSessionAsksOnlyTheSelectedTab) {
  ASSERT_TRUE(run(manager().newTerminal("123", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(waitUntil([&] { return page<ui::TerminalPage>(1) != nullptr; }));
  auto call = [&](const QString& method, const QString& arg) {
    auto reply = engine(0)->multiWindow().invokeMethod(1, method, arg);
    EXPECT_TRUE(waitUntil([&] { return reply.isDone(); }));
    return reply.isDone() && !reply.hasError() ? reply.value() : QVariant();
  };
  call("new_terminal", R"({"id":"123","terminalId":5})");
  call("new_terminal", R"({"id":"123","terminalId":0})");           // no such id
  call("new_terminal", R"({"id":"123","terminalId":2147483648})");  // past the wire's range
  call("new_terminal", R"({"id":"456"})");                          // the counter's next id
  ASSERT_TRUE(waitUntil([&] { return tabs(1)->tabCount() == 3; }));
  EXPECT_EQ(tabs(1)->peerIds(), (QStringList{"123_1", "123_5", "456_2"}));
  EXPECT_EQ(call("active_session", "456"), QVariant(true));  // the new tab is selected
  EXPECT_EQ(call("active_session", "123"), QVariant(false));
  tabs(1)->controller().jumpTo(1);
  EXPECT_EQ(call("active_session", "123"), QVariant(true));
  // The bar's "New tab": the selected tab's peer, the counter's next id (a given id moved nothing).
  auto* add = tabs(1)->findChild<QWidget*>("addButton");
  ASSERT_NE(add, nullptr);
  QTest::mouseClick(add, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return tabs(1)->tabCount() == 4; }));
  EXPECT_EQ(tabs(1)->peerIds().back(), "123_3");

  // The window's keys, typed into the selected terminal.
  auto selectedView = [&] { return page<ui::TerminalPage>(1, tabs(1)->currentIndex())->view(); };
  struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int selected;
  };
  const Key keys[] = {
      {Qt::Key_Right, Qt::AltModifier, 3},      // at the last tab: consumed, nothing moves
      {Qt::Key_Left, Qt::AltModifier, 2},
      {Qt::Key_1, Qt::ControlModifier, 0},      // Command+1
      {Qt::Key_Left, Qt::AltModifier, 0},
      {Qt::Key_9, Qt::ControlModifier, 0},      // no ninth tab
      {Qt::Key_4, Qt::ControlModifier, 3},
  };
  for (const auto& k : keys) {
    QTest::keyClick(selectedView(), k.key, k.mods);
    EXPECT_EQ(tabs(1)->currentIndex(), k.selected) << k.key;
  }
}

TEST_F(Windows, KeptTerminalsComeBackAsTabsInAscendingOrder) {
  ASSERT_TRUE(run(manager().newTerminal("123", std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(waitUntil([&] { return page<ui::TerminalPage>(1) != nullptr; }));
  engine(0)->multiWindow().invokeMethod(1, "restore_terminal_sessions",
                                        R"({"peer_id":"123","persistent_sessions":[3,1,3,0,-2,4294967297]})");
  ASSERT_TRUE(waitUntil([&] { return tabs(1)->tabCount() == 2; }));
  EXPECT_EQ(tabs(1)->peerIds(), (QStringList{"123_1", "123_3"}));
  // The counter moved past the restored id.
  QTest::keyClick(page<ui::TerminalPage>(1)->view(), Qt::Key_T, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return tabs(1)->tabCount() == 3; }));
  EXPECT_EQ(tabs(1)->peerIds(), (QStringList{"123_1", "123_3", "123_4"}));
}

// Closing a terminal's tab or a port forward's asks first for the note its
// session wants at the end, as a file-transfer tab does: Escape keeps the
// tab, OK lets it close.
TEST_F(Windows, ClosingATerminalOrAPortForwardTabAsksForTheNoteFirst) {
  core::setStoredOption(core::Store::Local, "allow-ask-for-note", "Y");
  core::scriptSync("session_get_audit_server_sync", core::str("http://127.0.0.1:1"));
  core::scriptSync("session_get_audit_guid", core::str("g-1"));
  core::scriptSync("will_session_close_close_session", core::boolean(true));
  const auto windowOf = [](QWidget* page) {
    QPointer<ui::SessionTabWindow> window;
    for (QWidget* w = page; w && !window; w = w->parentWidget()) window = qobject_cast<ui::SessionTabWindow*>(w);
    return window;
  };
  const auto closeTab = [](ui::SessionTabWindow* window) {
    auto bar = window->tabView()->tabWidgets();
    ASSERT_EQ(bar.size(), 1u);
    bar[0]->findChild<QAbstractButton*>("tabClose")->click();
  };
  // The tab's page and its session (held here, so that a tab closed at once
  // leaves it to look at).
  using Opened = std::pair<QWidget*, std::shared_ptr<ui::FFI>>;
  const auto openForward = [&]() -> Opened {
    if (!run(manager().newPortForward("123", false, std::nullopt, "", std::nullopt))) return {};
    ui::PortForwardPage* forward = nullptr;
    waitUntil([&] {
      for (int64_t w : host.subWindowIds())
        if (auto* shown = page<ui::PortForwardPage>(w)) forward = shown;
      return forward != nullptr;
    });
    return forward ? Opened{forward, forward->ffi()} : Opened{};
  };
  const auto openTerminal = [&]() -> Opened {
    auto* terminal = openShell();
    return terminal ? Opened{terminal, terminal->model()->parent.shared_from_this()} : Opened{};
  };
  const struct {
    const char* kind;
    std::function<Opened()> open;
  } cases[] = {
      {"terminal", openTerminal},
      {"port forward", openForward},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto [shown, session] = c.open();
    QPointer<QWidget> tab = shown;
    ASSERT_TRUE(tab);
    ASSERT_NE(session, nullptr);
    QPointer<ui::SessionTabWindow> window = windowOf(tab);
    ASSERT_TRUE(window);
    auto& dialogs = session->dialogManager();
    closeTab(window);
    ASSERT_TRUE(waitUntil([&] { return !dialogs.tags().empty() || !tab; })) << "nothing was asked";
    ASSERT_TRUE(tab) << "the tab closed without asking for the note";
    QTest::keyClick(dialogs.dialogWidget(dialogs.tags().front()), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return dialogs.tags().empty(); }));
    ASSERT_TRUE(tab) << "the tab closed though the note was cancelled";
    ASSERT_EQ(window->controller().state().tabs.size(), 1u);
    closeTab(window);
    ASSERT_TRUE(waitUntil([&] { return !dialogs.tags().empty(); }));
    QTest::keyClick(dialogs.dialogWidget(dialogs.tags().front()), Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return !tab; }));
  }
}

TEST_F(Windows, AForwardedPortRelaysToAnEchoServerUntilItIsRemoved) {
  EchoServer echo;
  const int local = freeLoopbackPort();
  ASSERT_TRUE(run(manager().newPortForward("123", false, std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(waitUntil([&] { return page<ui::PortForwardPage>(1) != nullptr; }));
  auto* p = page<ui::PortForwardPage>(1);
  engine(1)->window()->resize(800, 420);
  EXPECT_TRUE(p->rules().empty());
  EXPECT_FALSE(p->bannerShown());

  // A bad port edit empties the field; a white-space host adds nothing.
  QTest::keyClicks(p->localPortField(), "08");  // a leading zero
  EXPECT_EQ(p->localPortField()->text(), "");
  QTest::keyClicks(p->localPortField(), "65536");
  EXPECT_EQ(p->localPortField()->text(), "");  // "6553" stood until the last digit
  QTest::keyClicks(p->localPortField(), "65535");
  EXPECT_EQ(p->localPortField()->text(), "65535");
  p->localPortField()->clear();
  QTest::keyClicks(p->localPortField(), QString::number(local));
  QTest::keyClicks(p->remoteHostField(), "   ");
  QTest::keyClicks(p->remotePortField(), QString::number(echo.port()));
  p->findChild<QPushButton*>("addPortForwardButton")->click();
  QTest::qWait(100);
  EXPECT_TRUE(core::journalOf("session_add_port_forward").empty());

  p->remoteHostField()->setText(" localhost ");
  p->findChild<QPushButton*>("addPortForwardButton")->click();
  ASSERT_TRUE(waitUntil([&] { return p->rules().size() == 1; }));
  EXPECT_EQ(p->rules()[0], (ui::PortForwardRule{local, "localhost", echo.port()}));
  EXPECT_EQ(core::peerRecord("123")["port_forwards"], nlohmann::ordered_json::parse(
                                                          "[[" + std::to_string(local) + ",\"localhost\"," + std::to_string(echo.port()) + "]]"));
  EXPECT_TRUE(p->bannerShown());
  EXPECT_EQ(p->localPortField()->text(), "");  // cleared after the add
  EXPECT_EQ(p->remoteHostField()->text(), "");

  const int kept = connectLoopback(local);
  ASSERT_GE(kept, 0);
  ASSERT_EQ(send(kept, "ping", 4, MSG_NOSIGNAL), 4);
  EXPECT_EQ(readSome(kept), "ping");
  screenshot(1, "port-forward-window");

  p->findChild<QToolButton*>("removePortForwardButton")->click();
  ASSERT_TRUE(waitUntil([&] { return p->rules().empty(); }));
  EXPECT_FALSE(p->bannerShown());
  // The open connection is cut and the port no longer listens.
  EXPECT_EQ(readSome(kept), "");
  close(kept);
  EXPECT_LT(connectLoopback(local), 0);
}

// A port-forward tab opened with stored rules listens on them: the rule
// shown relays, adding it again is refused instead of listed twice, and a
// stored rule whose port another program holds is not shown as listening.
TEST_F(Windows, AReopenedTabListensOnItsStoredRules) {
  EchoServer echo, taken;
  const int local = freeLoopbackPort();
  core::setPeerRecord("123", nlohmann::ordered_json{
                                 {"port_forwards", {{local, "localhost", echo.port()}, {taken.port(), "localhost", 22}}}});
  ASSERT_TRUE(run(manager().newPortForward("123", false, std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(waitUntil([&] { return page<ui::PortForwardPage>(1) != nullptr; }));
  auto* p = page<ui::PortForwardPage>(1);
  ASSERT_TRUE(waitUntil([&] { return p->rules().size() == 1; }));
  EXPECT_EQ(p->rules()[0], (ui::PortForwardRule{local, "localhost", echo.port()}));
  const int c = connectLoopback(local);
  ASSERT_GE(c, 0);
  ASSERT_EQ(send(c, "ping", 4, MSG_NOSIGNAL), 4);
  EXPECT_EQ(readSome(c), "ping");
  close(c);

  QTest::keyClicks(p->localPortField(), QString::number(local));
  QTest::keyClicks(p->remoteHostField(), "localhost");
  QTest::keyClicks(p->remotePortField(), QString::number(echo.port()));
  p->findChild<QPushButton*>("addPortForwardButton")->click();
  ASSERT_TRUE(waitUntil([&] { return p->addErrorLabel()->isVisible(); }));
  EXPECT_EQ(p->rules().size(), 1u);
  EXPECT_EQ(core::peerRecord("123")["port_forwards"].size(), 1u);
}

// A rule added in one run is kept with its peer, in the peer's file: the
// next run's tab for the peer shows it, and it listens and relays.
TEST_F(Windows, ARuleAddedInOneRunListensInTheNextRun) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const std::filesystem::path memory = (tmp.path() + "/stand_in_peers").toStdString();
  core::enablePeerMemory(memory);
  EchoServer echo;
  const int local = freeLoopbackPort();
  ASSERT_TRUE(run(manager().newPortForward("123", false, std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(waitUntil([&] { return page<ui::PortForwardPage>(1) != nullptr; }));
  // Held by a guarded pointer: the next run's page may be made where this
  // one was, at the same address.
  QPointer<ui::PortForwardPage> p = page<ui::PortForwardPage>(1);
  QTest::keyClicks(p->localPortField(), QString::number(local));
  QTest::keyClicks(p->remoteHostField(), "localhost");
  QTest::keyClicks(p->remotePortField(), QString::number(echo.port()));
  p->findChild<QPushButton*>("addPortForwardButton")->click();
  ASSERT_TRUE(waitUntil([&] { return p->rules().size() == 1; }));
  host.engine(1)->hostedWindow()->close();
  ASSERT_TRUE(waitUntil([&] {
    const int c = connectLoopback(local);
    if (c >= 0) close(c);
    return c < 0;
  }));  // the closed session's listener is gone

  // A new run: the core forgets what it held in memory and reads the files.
  core::reset();
  core::scriptSync("main_get_displays", core::str(R"([{"x":0,"y":0,"w":1920,"h":1080}])"));
  core::enablePeerMemory(memory);
  ASSERT_TRUE(run(manager().newPortForward("123", false, std::nullopt, "", std::nullopt)));
  ui::PortForwardPage* again = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (auto id : host.subWindowIds())
      if (auto* q = page<ui::PortForwardPage>(id); q && q != p.data()) again = q;
    return again != nullptr && again->rules().size() == 1;
  }));
  EXPECT_EQ(again->rules()[0], (ui::PortForwardRule{local, "localhost", echo.port()}));
  const int c = connectLoopback(local);
  ASSERT_GE(c, 0);
  ASSERT_EQ(send(c, "ping", 4, MSG_NOSIGNAL), 4);
  EXPECT_EQ(readSome(c), "ping");
  close(c);
}

// A local port another program listens on: the core refuses the rule, the
// typed values stay and the core's reason shows on the page.
TEST_F(Windows, ARuleOnAPortInUseKeepsTheTypedValuesAndShowsWhy) {
  EchoServer taken;
  ASSERT_TRUE(run(manager().newPortForward("123", false, std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(waitUntil([&] { return page<ui::PortForwardPage>(1) != nullptr; }));
  auto* p = page<ui::PortForwardPage>(1);
  engine(1)->window()->resize(800, 420);
  QTest::keyClicks(p->localPortField(), QString::number(taken.port()));
  QTest::keyClicks(p->remoteHostField(), "10.0.0.2");
  QTest::keyClicks(p->remotePortField(), "22");
  EXPECT_FALSE(p->addErrorLabel()->isVisible());
  p->findChild<QPushButton*>("addPortForwardButton")->click();
  ASSERT_TRUE(waitUntil([&] { return p->addErrorLabel()->isVisible(); }));
  EXPECT_TRUE(p->addErrorLabel()->text().contains("Address already in use")) << p->addErrorLabel()->text().toStdString();
  EXPECT_EQ(p->addErrorLabel()->textFormat(), Qt::PlainText);
  // The reason in words (no exception's code or details around it), shown
  // whole inside the window.
  EXPECT_TRUE(p->addErrorLabel()->text().startsWith("Cannot listen")) << p->addErrorLabel()->text().toStdString();
  EXPECT_FALSE(p->addErrorLabel()->text().contains("BridgeException"));
  QTest::qWait(20);
  QWidget* top = engine(1)->window();
  QRect shown(p->addErrorLabel()->mapTo(top, QPoint(0, 0)), p->addErrorLabel()->size());
  const QRect full = shown;
  for (QWidget* w = p->addErrorLabel()->parentWidget(); w; w = w->parentWidget()) {
    shown &= QRect(w->mapTo(top, QPoint(0, 0)), w->size());
    if (w == top) break;
  }
  EXPECT_EQ(shown, full) << "the reason is cut by an edge";
  EXPECT_GE(p->addErrorLabel()->height(), p->addErrorLabel()->heightForWidth(p->addErrorLabel()->width()));
  EXPECT_EQ(p->localPortField()->text(), QString::number(taken.port()));
  EXPECT_EQ(p->remoteHostField()->text(), "10.0.0.2");
  EXPECT_EQ(p->remotePortField()->text(), "22");
  EXPECT_TRUE(p->rules().empty());
}

TEST_F(Windows, AnRdpTabShowsItsRowAndTheBannerAndNeverReadsRules) {
  core::setPeerRecord("123", nlohmann::ordered_json{{"port_forwards", {{1, "x", 2}}}});
  ASSERT_TRUE(run(manager().newPortForward("123", true, std::nullopt, "", std::nullopt)));
  ASSERT_TRUE(waitUntil([&] { return page<ui::PortForwardPage>(1) != nullptr; }));
  auto* p = page<ui::PortForwardPage>(1);
  EXPECT_TRUE(p->isRdp());
  EXPECT_TRUE(p->bannerShown());
  EXPECT_TRUE(p->rules().empty());
  p->findChild<QPushButton*>("newRdpButton")->click();
  ASSERT_TRUE(waitUntil([&] { return core::journalOf("session_new_rdp").size() == 1; }));
}

}  // namespace

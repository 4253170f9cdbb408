// The fixture of the tests that drive kelvoran-host on an X server of its
// own (Xvfb) with real pointer and keyboard events (XTest through
// xdotool): the window system delivers enter, leave, focus, wheel and key
// events as it does for a person. The host's input probe
// (shims/host/input_probe.h) says where widgets are and what the stand-in
// core received; every check waits for the calls it needs.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QFile>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

struct Call {
  std::string name;
  Json args;
  // A session_send_mouse message, decoded (null for other calls).
  Json mouse() const {
    if (name != "session_send_mouse") return nullptr;
    return Json::parse(args["msg"].get<std::string>(), nullptr, false);
  }
};

class RealInput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
      GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/setup installs them)";
    // Xvfb takes the first free display and writes its number on its output.
    // A key a test holds down repeats only after half a minute: on a busy
    // machine a held key stays down longer than a hand holds it, and the
    // repeats (which the toolkit may take for new presses) are no input of
    // the test's.
    _x.start("Xvfb",
             {"-displayfd", "1", "-screen", "0", screenSize(), "-nolisten", "tcp", "-ardelay", "30000"});
    ASSERT_TRUE(_x.waitForStarted());
    while (!_x.canReadLine()) ASSERT_TRUE(_x.waitForReadyRead(20000)) << "Xvfb gave no display";
    _display = ":" + QString::fromLatin1(_x.readLine()).trimmed();
  }
  void TearDown() override {
    // Whatever a test did, the peer is left with no key and no button
    // held down from it (the calls still on their way are waited for).
    if (_host.state() == QProcess::Running && !HasFatalFailure()) {
      std::vector<std::string> held;
      EXPECT_TRUE(waitFor([&] {
        journal();
        held = heldOnPeer();
        return held.empty();
      })) << "held down on the peer at the end: " << ::testing::PrintToString(held) << "\n"
          << inputSeen();
    }
    if (_host.state() != QProcess::NotRunning) {
      _host.write("quit\n");
      _host.closeWriteChannel();
      if (!_host.waitForFinished(20000)) _host.kill();
      _host.waitForFinished();
    }
    if (_x.state() != QProcess::NotRunning) {
      _x.terminate();
      if (!_x.waitForFinished(10000)) _x.kill();
      _x.waitForFinished();
    }
  }

  // The X server's screen (a test of a small screen asks for another).
  virtual QString screenSize() const { return "1920x1080x24"; }

  // With `live`, the host plays the working core a user meets (in a home
  // folder of this test's own) instead of the suite's plain one.
  QProcessEnvironment env(bool live) const {
    auto e = QProcessEnvironment::systemEnvironment();
    if (live) {
      e.remove("QEXA_STAND_IN_PLAIN");
      e.insert("HOME", _home.path());
    }
    e.insert("DISPLAY", _display);
    e.insert("QT_QPA_PLATFORM", "xcb");
    e.insert("ASAN_OPTIONS", "detect_leaks=0");  // the X11 and D-Bus libraries keep allocations to the end
    return e;
  }

  void startHost(QStringList args, bool live = false) {
    args << "--input-probe";
    _host.setProcessEnvironment(env(live));
    _host.start(KELVORAN_HOST_PROGRAM, args);
    ASSERT_TRUE(_host.waitForStarted());
    ASSERT_EQ(line(), "ready") << stderrText();
  }
  void startSession(bool live = false) {
    ASSERT_NO_FATAL_FAILURE(
        startHost({"--peer-displays", "1024x600", "--peer-pattern", "30", "--connect-ids", "123"}, live));
    _view = where("remote-image-view");
    ASSERT_TRUE(_view) << stderrText();
    ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-image-view"));
    journal();  // what came before the test's input
  }

  // The local option turning the keyboard shortcuts on with one binding.
  static QString shortcuts(const char* binding) {
    return QString(R"(keyboard-shortcuts={"enabled":true,"bindings":[%1]})").arg(binding);
  }
  // The main window with the recent peers of a peers file (JSON), the keys
  // in the ID field.
  void startMainWithPeers(const char* peersJson) {
    ASSERT_TRUE(_files.isValid());
    QFile peers(_files.filePath("peers.json"));
    ASSERT_TRUE(peers.open(QIODevice::WriteOnly));
    peers.write(peersJson);
    peers.close();
    ASSERT_NO_FATAL_FAILURE(startHost({"--peers", peers.fileName()}));
    ASSERT_TRUE(waitFor([&] { return where("remote-id").has_value(); })) << stderrText();
    ASSERT_NO_FATAL_FAILURE(focusWindowOf("remote-id"));
    clickOn(*where("remote-id"));
  }
  std::string stderrText() { return _host.readAllStandardError().toStdString(); }
  QString line() {
    while (!_host.canReadLine())
      if (!_host.waitForReadyRead(30000)) return "(no answer)";
    return QString::fromUtf8(_host.readLine()).trimmed();
  }
  QString ask(const QString& command) {
    _host.write((command + "\n").toUtf8());
    _host.waitForBytesWritten();
    return line();
  }
  std::optional<QRect> where(const QString& name, const QString& how = "where") {
    const QStringList parts = ask(how + " " + name).split(' ');
    if (parts.size() != 5 || parts[0] != "at") return std::nullopt;
    return QRect(parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4].toInt());
  }
  QString window(const QString& name) { return ask("window " + name).section(' ', 1); }
  QString value(const QString& name) { return ask("value " + name).section(' ', 1); }
  int scroll(const QString& name) { return ask("scroll " + name).section(' ', 1).toInt(); }
  // The calls since the last look, added to everything seen.
  const std::vector<Call>& journal() {
    _host.write("journal\n");
    for (QString l = line(); l != "end" && l != "(no answer)"; l = line()) {
      const QString name = l.section(' ', 1, 1);
      _calls.push_back({name.toStdString(), Json::parse(l.section(' ', 2).toStdString())});
    }
    return _calls;
  }
  // Asks again until the condition holds: each question is a round trip
  // through the host's event loop, which handles the X events meanwhile.
  bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
      if (done()) return true;
      QThread::msleep(25);
    }
    return done();
  }
  int run(const QStringList& args, QString* error = nullptr) {
    QProcess tool;
    tool.setProcessEnvironment(env(false));
    tool.start("xdotool", args);
    if (!tool.waitForFinished(20000)) return -1;
    if (error) *error = QString::fromLocal8Bit(tool.readAllStandardError());
    return tool.exitCode();
  }
  void xdo(const QStringList& args) {
    QString error;
    ASSERT_EQ(run(args, &error), 0) << args.join(' ').toStdString() << ": " << error.toStdString();
  }
  // The keyboard focus to the window holding NAME, once the window system
  // shows it (there is no window manager to do it), until the app says that
  // window takes the keys. A window the app stopped taking as active while
  // the window system kept the focus on it (a focus given while the app
  // still set it up, a minimize) stays inactive through any number of
  // focus events, since the toolkit ignores a focus on the window it holds
  // focused already. The focus is then taken away to the root window, and
  // given again only once the app has let go of it (the toolkit lets go a
  // moment after the focus left, in case it only moves between its windows).
  void focusWindowOf(const QString& name) {
    QString active;
    for (int round = 0; round < 3; ++round) {
      const QString id = window(name);
      ASSERT_TRUE(waitFor([&] { return run({"windowfocus", "--sync", id}) == 0; })) << name.toStdString();
      // A loaded machine may take a while to hand the app its focus event.
      for (int i = 0; i < 80; ++i) {
        active = ask("active " + name);
        if (active == "active yes") return;
        QThread::msleep(25);
      }
      run({"windowfocus", "--sync", rootWindow()});
      waitFor([&] { return ask("focus-window") == "focus-window none"; });
    }
    // What the window system and the app hold of the focus, for the message.
    const std::string mapped = outputOf("xwininfo", {"-id", window(name)}).toStdString();
    const size_t state = mapped.find("Map State:");
    FAIL() << name.toStdString() << "'s window never became the app's active window: " << active.toStdString()
           << "; X focus " << outputOf("xdotool", {"getwindowfocus", "-f"}).toStdString() << ", window " << window(name).toStdString()
           << " (" << (state == std::string::npos ? "no map state" : mapped.substr(state, mapped.find('\n', state) - state))
           << "); " << ask("focus-diag").toStdString();
  }
  QString rootWindow() { return outputOf("xdotool", {"search", "--maxdepth", "0", "--name", ""}); }
  // What a tool of the test's display prints (UTF-8, trimmed); nothing if
  // it did not end.
  QString outputOf(const QString& program, const QStringList& args) {
    QProcess tool;
    tool.setProcessEnvironment(env(false));
    tool.start(program, args);
    if (!tool.waitForFinished(20000)) return {};
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
  }
  void moveTo(QPoint p) {
    if (p == _pointer) return;  // xdotool's --sync would wait for a move that never comes
    xdo({"mousemove", "--sync", QString::number(p.x()), QString::number(p.y())});
    _pointer = p;
  }
  void clickOn(const QRect& r) {
    moveTo(r.center());
    xdo({"click", "1"});
  }

  // The mouse messages since index `from`.
  std::vector<Json> mouseSince(size_t from) {
    std::vector<Json> out;
    for (size_t i = from; i < _calls.size(); ++i)
      if (auto m = _calls[i].mouse(); !m.is_null()) out.push_back(m);
    return out;
  }
  size_t count(const std::function<bool(const Call&)>& match) {
    size_t n = 0;
    for (const auto& c : journal()) n += match(c) ? 1 : 0;
    return n;
  }
  // What the core received, for a failure's message.
  std::string seen() const {
    std::string out;
    for (const auto& c : _calls) out += c.name + " " + c.args.dump() + "\n";
    return out;
  }
  // What the peer holds down from the calls seen, by session: keys sent
  // down and not yet up (by the path that sent them) and mouse buttons.
  std::vector<std::string> heldOnPeer() const {
    std::set<std::string> held;
    auto press = [&](bool down, const std::string& what) {
      if (down) held.insert(what);
      else held.erase(what);
    };
    for (const auto& c : _calls) {
      const std::string session = c.args.value("sessionId", "") + " ";
      if (c.name == "session_handle_ui_key_event") {
        press(c.args.value("downOrUp", false), session + "key " + std::to_string(c.args.value("usbHid", -1)));
      } else if (c.name == "session_handle_ui_raw_key_event") {
        press(c.args.value("downOrUp", false), session + "raw key " + std::to_string(c.args.value("positionCode", -1)));
      } else if (c.name == "session_input_key") {
        // A press alone is a tap.
        if (!c.args.value("press", false))
          press(c.args.value("down", false), session + "named key " + c.args.value("name", ""));
      } else if (const Json m = c.mouse(); m.is_object() && !m.value("buttons", "").empty()) {
        const std::string type = m.value("type", "");
        if (type == "down" || type == "up") press(type == "down", session + "button " + m.value("buttons", ""));
      }
    }
    return {held.begin(), held.end()};
  }
  // The key and mouse calls the core received, for a failure's message.
  std::string inputSeen() const {
    std::string out;
    for (const auto& c : _calls)
      if ((c.name.starts_with("session_") && c.name.find("key") != std::string::npos) || c.name == "session_send_mouse" ||
          c.name == "session_close")
        out += c.name + " " + c.args.dump() + "\n";
    return out;
  }
  static std::string typeOf(const Call& c) {
    const Json m = c.mouse();
    return m.is_object() ? m.value("type", "-") : "-";
  }
  // A session's message box as its peer sends it ("post-event").
  static QString boxEvent(const char* type, const char* title, const char* text, bool retry = false) {
    const Json box{{"name", "msgbox"}, {"type", type}, {"title", title}, {"text", text}, {"link", ""},
                   {"hasRetry", retry ? "true" : "false"}};
    return QString::fromStdString(box.dump());
  }
  // How many key releases the host's windows have had.
  int keyReleases() { return ask("keys").section(' ', 1).toInt(); }
  static bool isEnter(const Call& c, bool enter) {
    return c.name == "session_enter_or_leave" && c.args.value("enter", !enter) == enter;
  }

  QProcess _x, _host;
  QString _display;
  QTemporaryDir _home;
  QTemporaryDir _files;  // files the host is given
  std::optional<QRect> _view;
  std::optional<QPoint> _pointer;
  std::vector<Call> _calls;
};

}  // namespace

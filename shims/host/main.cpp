// kelvoran-host: the stand-in main executable. Loads libapp.so, runs the
// main window's engine and serves the app's host channels; the stand-in
// core (libkelvoran_core.so) is linked in, so its "wire_" symbols are in the
// process's dynamic symbol table.
//
//   kelvoran-host [--screenshot FILE] [--auto-close-ms N] [--connect-ids ID,ID...]
//                 [--screenshot-dir DIR] [--local-option KEY=VALUE] [--option KEY=VALUE]
//                 [--user-default KEY=VALUE] [--deep-link URL] [--deep-link-socket PATH]
//                 [--peer-displays WxH,WxH...] [--peer-pattern FPS] [--peer-password PW] [--peer-version V]
//                 [--peer-cursor-moves] [--peer-audit-server URL] [--peer-os-login] [--peer-unreached] [--peer-windows-sessions NAME,NAME...] [--remote-root DIR] [--peers FILE] [--remote-input]
//                 [--receive-file NAME] [--peer-tab-shots TAB,TAB...] [--input-probe] [app arguments...]
//
// --screenshot writes a PNG of the main window once it is up, then closes
// it; --auto-close-ms closes the main window after N ms, as a user would.
// --connect-ids types each ID into the main window's ID field and presses
// Connect, waiting for a session window to show it; then prints the session
// windows and their tabs, writes main.png and window-N.png into
// --screenshot-dir when given, and closes every window as a user would,
// without the confirmation for closing several tabs, so the run ends by itself.
// --local-option KEY=VALUE stores a local option in the stand-in core first,
// --option KEY=VALUE a global one (such as api-server=http://127.0.0.1:PORT),
// --user-default KEY=VALUE a user default (such as view_style=original).
// --peer-displays chooses the displays of the peer the stand-in core plays
// (side by side, left to right); --peer-pattern FPS makes it stream its
// test pattern to every session at that rate, with a moving cursor, and
// --connect-ids then waits for the remote image before its screenshots.
// --peer-password PW makes that peer ask for its access password; with
// --connect-ids the host writes window-N-password.png of the password
// dialog, types PW and presses OK, and the session goes on.
// --remote-input (with --connect-ids and --peer-pattern) stops the peer's
// pattern and cursor once the image shows, rests the pointer on a quarter
// of the first remote image, clicks its middle and types "q" on it as a user would, the UI delivering the
// keys, then prints every input call the core received, one "input CALL ARGS"
// line each, before closing.
// --input-probe leaves the windows open for a test that drives them with
// real input (input_probe.h): with --connect-ids and --peer-pattern it first
// waits for the image (on the plain core it then stops the peer's pattern
// and cursor; the working core's peer stays live), then answers the test's
// questions on standard input until "quit".
// --cm-clients FILE lists the incoming clients of the stand-in core (a JSON
// list of Client objects), for the connection-manager window ("--cm").
// --remote-root DIR is the folder the peer's file transfers show and fill.
// --receive-file NAME (with --connect-ids and --remote-root) opens each
// session from the Connect button's menu as "Transfer file", then selects
// NAME in the remote pane and presses Receive, as a user would, and waits
// until the file has arrived in the local pane's folder (HOME); it prints
// "received NAME: N bytes" before the screenshots (or why it failed).
// --peer-tab-shots TAB,TAB... (with --screenshot-dir) clicks each peer tab of
// the main window (0 recent ... 3 address book, 4 accessible devices), waits
// until it lists peers, writes tab-N.png and prints "tab N: C cards"; then
// closes the main window.
// --peers FILE sets the core's recent, favourite and discovered peers from a
// JSON list of Peer objects (or an object of the three lists, "online" and "ui").
// --deep-link URL is the link the application was opened with; with
// --deep-link-socket PATH the host takes later links from a local socket,
// one per line, and hands each to the windows that listen for links.
// --incoming-only runs the app as an incoming-only build; --installed plays
// an installed app (the settings' lock banners, the unlock PIN);
// --admin-confirms plays the administrator who confirms the system's
// password prompt, so a lock banner's unlock goes through.
// A test aid that fails (a screenshot that cannot be written, a file that
// did not arrive) says why and makes the exit code 1; --screenshot-dir makes
// its folder.
// A plain run plays a working core: this installation's ID from the
// configuration files, a one-time password, a ready rendezvous server,
// English texts, a peer streaming its pattern at 30 frames a second, the
// input source that takes keys from the UI and the default session
// settings. --offline plays an unreachable rendezvous server, --raw-texts
// shows translation keys as they are, --peer-pattern 0 stills the peer and
// --peer-platform "Mac OS"|Windows|Linux|Android names its platform,
// --peer-version X.Y.Z the version it reports (an older one turns features
// off), --peer-cursor-moves makes its user move its cursor now and then and
// --peer-os-login makes it ask for an account of its OS, --peer-unreached
// leaves it unreached (a session hears nothing from it until a test posts
// the peer's events); --peer-windows-sessions
// NAME,NAME... makes it hold sessions of those names and ask which one first.
// QEXA_STAND_IN_PLAIN=1 (the test suite's environment) keeps the plain
// in-memory core instead: raw keys, no status, a still peer, no identity.
// --click NAME (with --screenshot) clicks the main window's visible widget
// of that object name first, such as "addButton" (the tab bar's gear that
// opens Settings) or "homePasswordRefresh", and waits until the window's
// texts change (printed before as "main-before" with --print-texts). --print-texts prints the texts every window shows ("text WINDOW NAME:
// TEXT") before its screenshot; --type-keys MOD+...+LETTER (with
// --remote-input) types that combination instead of "q", and --print-calls
// CALL,... waits for those core calls and prints them ("call CALL ARGS").
// QEXA_APP_LIBRARY overrides the path of libapp.so.
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <qcoro/qcorotimer.h>

#include "frames.h"
#include "generated_bridge/option_keys.h"
#include "host.h"
#include "input_probe.h"
#include "live.h"
#include "peer_tab_shots.h"
#include "runtime_dir.h"
#include "stand_in_core.h"

namespace {

// A test aid that failed makes the run's exit code 1.
bool aidFailed = false;

void failAid(const QString& message) {
  std::fprintf(stderr, "kelvoran-host: %s\n", message.toLocal8Bit().constData());
  aidFailed = true;
}

// Writes a window's picture; a picture that cannot be written fails the run.
bool saveShot(QWidget* window, const QString& path) {
  if (window->grab().save(path, "PNG")) return true;
  failAid("could not write screenshot " + path);
  return false;
}

// Every text a window shows (labels, fields, buttons that are visible),
// one "text WINDOW NAME: TEXT" line each.
// A left click in the middle of a widget, as a user's.
// The main window up, then the test's questions.
QCoro::Task<> probeMain(stand_in::Host& host, ui::HostedEngine* engine) {
  co_await host.start(0);
  if (engine->hostedWindow() == nullptr) co_return;
  stand_in::startInputProbe(host, &host);
}

// The peer's user lets go: its cursor stops, and a second later local
// input is no longer held back for it.
QCoro::Task<> peerLetsGo() {
  using namespace std::chrono_literals;
  stand_in::core::stopPacedPattern();
  co_await QCoro::sleepFor(1500ms);
}

void clickMiddleOf(QWidget* w) {
  const QPointF centre(w->width() / 2.0, w->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, centre, w->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, centre, w->mapToGlobal(centre), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
}

QString shownText(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  return {};
}

QStringList textsOf(QWidget* window) {
  QStringList out;
  for (auto* w : window->findChildren<QWidget*>())
    if (w->isVisibleTo(window)) out << shownText(w);
  return out;
}

void printTexts(QWidget* window, const QString& name) {
  for (auto* w : window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window) || !window->isVisible()) continue;
    QString text = shownText(w);
    if (w->objectName() == "remoteToolbar" || w->objectName() == "remote-image-view")
      std::fprintf(stderr, "shown %s %s\n", name.toLocal8Bit().constData(), w->objectName().toLocal8Bit().constData());
    if (text.isEmpty()) continue;
    std::fprintf(stderr, "text %s %s: %s\n", name.toLocal8Bit().constData(), w->objectName().toLocal8Bit().constData(),
                 text.replace('\n', "\\n").toUtf8().constData());
  }
}

QString fieldText(QWidget* window, const char* name) {
  auto* field = window->findChild<QLineEdit*>(name);
  return field && field->isVisibleTo(window) ? field->text() : QString();
}

// How long the driver waits for what a page shows before going on without it.
constexpr qint64 kFactsWaitMs = 60000;

// Whether the connection-manager window shows what the core lists: a card
// for its clients, or "Waiting" when it lists none.
bool cmFactsShown(QWidget* window) {
  for (auto* w : window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window)) continue;
    if (w->objectName() == "connectionCard") return true;
    if (w->objectName() == "cmWaitingText" && stand_in::core::cmClients().empty()) return true;
  }
  return false;
}

// A working core's home page fills in its ID, its one-time password and
// its status line shortly after start, and the connection manager its
// clients: the screenshot waits for them (a window of neither kind for nothing).
QCoro::Task<> waitForHomeFacts(QWidget* window) {
  using namespace std::chrono_literals;
  QPointer<QWidget> guard(window);
  QElapsedTimer waited;  // a bound only: a loaded machine may take many seconds
  waited.start();
  const bool home = window->findChild<QWidget*>("desktopHomePage") != nullptr;
  const bool cm = window->findChild<QWidget*>("connectionManager") != nullptr;
  while (guard && cm && !cmFactsShown(window) && waited.elapsed() < kFactsWaitMs) co_await QCoro::sleepFor(25ms);
  while (guard && home && waited.elapsed() < kFactsWaitMs) {
    const QString id = fieldText(window, "homeIdField");
    const QString password = fieldText(window, "homePasswordField");
    bool status = false;
    for (auto* l : window->findChildren<QLabel*>())
      status = status || (l->isVisibleTo(window) && (l->text() == "Ready" || l->text().startsWith("Not ready")));
    // "Generating ..." stands in the field until the password comes: a
    // password has no spaces.
    if (!id.isEmpty() && id != "..." && !password.isEmpty() && !password.contains(' ') && status) break;
    co_await QCoro::sleepFor(25ms);
  }
  if (guard) co_await QCoro::sleepFor(300ms);  // the last paints
}

QCoro::Task<> runMain(stand_in::Host& host, ui::HostedEngine* engine, QString screenshot, int autoCloseMs,
                      QList<int> peerTabShots = {}, QString shotDir = {}, bool live = false, bool texts = false,
                      QString click = {}) {
  co_await host.start(0);
  QWidget* window = engine->hostedWindow();
  if (window == nullptr) co_return;
  if (live && !screenshot.isEmpty()) co_await waitForHomeFacts(window);
  if (!click.isEmpty()) {
    QPointer<QWidget> guard(window);
    if (texts) printTexts(window, "main-before");
    const QStringList before = textsOf(window);
    for (auto* w : window->findChildren<QWidget*>(click)) {
      if (!w->isVisibleTo(window)) continue;
      if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->click();
      } else {  // a widget that acts on a press
        clickMiddleOf(w);
      }
      break;
    }
    // What the click changes shows, then the page settles.
    QElapsedTimer waited;
    waited.start();
    while (guard && textsOf(window) == before && waited.elapsed() < kFactsWaitMs)
      co_await QCoro::sleepFor(std::chrono::milliseconds(25));
    if (guard) co_await QCoro::sleepFor(std::chrono::milliseconds(300));
    if (!guard) co_return;
  }
  if (texts) printTexts(window, "main");
  if (!peerTabShots.isEmpty()) {
    QPointer<QWidget> guard(window);
    const QString dir = shotDir.isEmpty() ? QStringLiteral(".") : shotDir;  // named: see the README's GCC 12 rule
    if (!co_await stand_in::writePeerTabShots(window, peerTabShots, dir)) failAid("could not write a screenshot into " + dir);
    if (guard) window->close();
  } else if (!screenshot.isEmpty()) {
    if (saveShot(window, screenshot))
      std::fprintf(stderr, "screenshot written to %s\n", screenshot.toLocal8Bit().constData());
    window->close();
  } else if (autoCloseMs >= 0) {
    QTimer::singleShot(autoCloseMs, window, [window] { window->close(); });
  }
}

QStringList tabsOf(QWidget* window) {
  QStringList ids;
  // The session window's tab keys, read by property name: libapp.so is loaded at run time.
  if (auto* tabs = window ? window->findChild<QWidget*>("session-window") : nullptr)
    ids = tabs->property("peerIds").toStringList();
  return ids;
}

bool anyWindowShows(stand_in::Host& host, const QString& id) {
  for (auto wid : host.subWindowIds())
    if (auto* e = host.engine(wid); e && e->hostedWindow() && e->hostedWindow()->isVisible() &&
                                    tabsOf(e->hostedWindow()).contains(id))
      return true;
  return false;
}

bool anyImageShown(stand_in::Host& host) {
  for (auto wid : host.subWindowIds())
    if (auto* e = host.engine(wid); e && e->hostedWindow())
      if (auto* view = e->hostedWindow()->findChild<QWidget*>("remote-image-view"); view && view->isVisible())
        return true;
  return false;
}

// The password dialog of the first session window that shows one: its
// screenshot, then the password typed and OK pressed, as a user would.
QCoro::Task<> answerPasswordPrompt(stand_in::Host& host, QString password, QString shotDir) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 200; ++i) {
    for (auto wid : host.subWindowIds()) {
      QWidget* w = host.engine(wid)->hostedWindow();
      auto* field = w ? w->findChild<QWidget*>("accessPassword") : nullptr;
      auto* edit = field ? field->findChild<QLineEdit*>() : nullptr;
      if (edit == nullptr || !edit->isVisible()) continue;
      std::fprintf(stderr, "window %lld asks for a password\n", static_cast<long long>(wid));
      if (!shotDir.isEmpty()) saveShot(w, QDir(shotDir).filePath(QString("window-%1-password.png").arg(wid)));
      edit->setText(password);
      QAbstractButton* ok = nullptr;
      for (QWidget* p = field->parentWidget(); p && !ok; p = p->parentWidget())
        for (auto* b : p->findChildren<QAbstractButton*>())
          if (b->property("role").toString() == "ok") ok = b;
      if (ok == nullptr) co_return;
      ok->click();
      for (int j = 0; j < 200 && stand_in::core::journalOf("session_login").empty(); ++j) co_await QCoro::sleepFor(25ms);
      std::fprintf(stderr, "session_login sent: %zu\n", stand_in::core::journalOf("session_login").size());
      co_await QCoro::sleepFor(300ms);  // the peer goes on
      co_return;
    }
    co_await QCoro::sleepFor(25ms);
  }
  std::fprintf(stderr, "no password dialog\n");
}

// A click in the middle of the first remote image and the key Q typed on
// it, then the input calls the core received.
// One key of a typed combination: its X11 key code, Qt key and text.
struct TypedKey {
  int code;
  Qt::Key key;
  QString text;
  Qt::KeyboardModifier modifier = Qt::NoModifier;
};

// "alt+t", "primary+shift+f", "q": modifiers, then one letter.
std::optional<std::vector<TypedKey>> parseTypedKeys(const QString& combo) {
  static const QString letters = "qwertyuiopasdfghjklzxcvbnm";
  static const int codes[] = {24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 38, 39, 40,
                              41, 42, 43, 44, 45, 46, 52, 53, 54, 55, 56, 57, 58};
  std::vector<TypedKey> keys;
  const QStringList parts = combo.toLower().split('+');
  for (int i = 0; i < parts.size(); ++i) {
    const QString& p = parts[i];
    if (i + 1 < parts.size()) {
      if (p == "ctrl") keys.push_back({37, Qt::Key_Control, {}, Qt::ControlModifier});
      else if (p == "alt") keys.push_back({64, Qt::Key_Alt, {}, Qt::AltModifier});
      else if (p == "shift") keys.push_back({50, Qt::Key_Shift, {}, Qt::ShiftModifier});
      else if (p == "primary") keys.push_back({133, Qt::Key_Meta, {}, Qt::MetaModifier});
      else return std::nullopt;
    } else {
      const auto at = p.size() == 1 ? letters.indexOf(p[0]) : -1;
      if (at < 0) return std::nullopt;
      keys.push_back({codes[at], static_cast<Qt::Key>(Qt::Key_A + (p[0].unicode() - 'a')), p});
    }
  }
  if (keys.empty()) return std::nullopt;
  return keys;
}

QCoro::Task<> clickAndType(stand_in::Host& host, std::vector<TypedKey> typed, QStringList printCalls) {
  using namespace std::chrono_literals;
  QWidget* view = nullptr;
  for (int i = 0; i < 200 && view == nullptr; ++i) {
    for (auto wid : host.subWindowIds())
      if (auto* e = host.engine(wid); e && e->hostedWindow())
        if (auto* v = e->hostedWindow()->findChild<QWidget*>("remote-image-view"); v && v->isVisible()) view = v;
    if (view == nullptr) co_await QCoro::sleepFor(25ms);
  }
  if (view == nullptr) {
    std::fprintf(stderr, "no remote image view\n");
    co_return;
  }
  co_await peerLetsGo();
  // The pointer rests elsewhere first, then presses in the middle without
  // a move between: the press must still land in the middle.
  const QPointF quarter(view->width() / 4.0, view->height() / 4.0);
  QMouseEvent hover(QEvent::MouseMove, quarter, view->mapToGlobal(quarter), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(view, &hover);
  clickMiddleOf(view);
  // The modifiers go down in order, the key is pressed and released, then
  // the modifiers come up in reverse order (X11 key codes).
  Qt::KeyboardModifiers held;
  for (const auto& k : typed) {
    QKeyEvent down(QEvent::KeyPress, k.key, held | k.modifier, k.code, 0, 0, k.text);
    QApplication::sendEvent(view, &down);
    held |= k.modifier;
  }
  for (auto k = typed.rbegin(); k != typed.rend(); ++k) {
    held &= ~Qt::KeyboardModifiers(k->modifier);
    QKeyEvent up(QEvent::KeyRelease, k->key, held, k->code, 0, 0, k->text);
    QApplication::sendEvent(view, &up);
  }
  co_await QCoro::sleepFor(100ms);
  // The calls the keys lead to, once each has arrived.
  for (int i = 0; i < 200; ++i) {
    bool all = true;
    for (const auto& c : printCalls) all = all && !stand_in::core::journalOf(c.toStdString()).empty();
    if (all) break;
    co_await QCoro::sleepFor(25ms);
  }
  for (const auto& e : stand_in::core::journal()) {
    if (e.call == "session_send_mouse" || e.call == "session_handle_ui_key_event" || e.call == "session_input_key")
      std::fprintf(stderr, "input %s %s\n", e.call.c_str(), e.args.dump().c_str());
    if (printCalls.contains(QString::fromStdString(e.call)))
      std::fprintf(stderr, "call %s %s\n", e.call.c_str(), e.args.dump().c_str());
  }
}

// Opens the session of the ID typed in the main window as a file transfer,
// through the menu beside the Connect button.
QCoro::Task<bool> openTransferFromMenu(QWidget* main) {
  using namespace std::chrono_literals;
  auto* kinds = main->findChild<QAbstractButton*>("connect-kinds-button");
  if (kinds == nullptr) co_return false;
  clickMiddleOf(kinds);
  for (int i = 0; i < 100; ++i) {
    for (auto* menu : main->findChildren<QWidget*>("popupMenu"))
      for (auto* row : menu->findChildren<QWidget*>())
        if (row->property("menuRow").toBool())
          if (auto* label = row->findChild<QLabel*>(); label && label->text() == "Transfer file") {
            const QPointF at(row->width() / 2.0, row->height() / 2.0);
            QMouseEvent up(QEvent::MouseButtonRelease, at, row->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                           Qt::NoModifier);
            QApplication::sendEvent(row, &up);
            co_return true;
          }
    co_await QCoro::sleepFor(25ms);
  }
  co_return false;
}

// Selects name, the only entry of the remote folder, in the first
// file-transfer window's remote pane, presses Receive and waits until the
// file has arrived in the home folder with the remote file's length.
QCoro::Task<> receiveFile(stand_in::Host& host, QString name) {
  using namespace std::chrono_literals;
  const QString source = QDir(QString::fromStdString(stand_in::core::remoteFileRoot())).filePath(name);
  const qint64 expected = QFileInfo(source).size();
  if (!QFileInfo(source).isFile()) {
    failAid("receive of " + name + " failed: the peer has no file " + source);
    co_return;
  }
  for (int i = 0; i < 400; ++i) {
    for (auto wid : host.subWindowIds()) {
      QWidget* w = host.engine(wid) ? host.engine(wid)->hostedWindow() : nullptr;
      auto* pane = w ? w->findChild<QWidget*>("remote-pane") : nullptr;
      auto* list = pane ? pane->findChild<QAbstractScrollArea*>("remote-file-list") : nullptr;
      auto* receive = pane ? pane->findChild<QAbstractButton*>("transfer-button") : nullptr;
      if (list == nullptr || receive == nullptr || pane->findChildren<QWidget*>("crumb").isEmpty()) continue;
      const QPointF row(40, 15);  // the first row
      QMouseEvent press(QEvent::MouseButtonPress, row, list->viewport()->mapToGlobal(row), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(list->viewport(), &press);
      if (!receive->isEnabled()) continue;
      receive->click();
      const QString target = QDir::home().filePath(name);
      for (int j = 0; j < 1200 && QFileInfo(target).size() != expected; ++j) co_await QCoro::sleepFor(25ms);
      co_await QCoro::sleepFor(300ms);  // the job's end reaches the list
      const QFileInfo arrived(target);
      if (!arrived.isFile() || arrived.size() != expected) {
        failAid(QString("receive of %1 failed: %2 of %3 bytes arrived")
                    .arg(name)
                    .arg(arrived.isFile() ? arrived.size() : 0)
                    .arg(expected));
      } else {
        std::fprintf(stderr, "received %s: %lld bytes\n", name.toLocal8Bit().constData(),
                     static_cast<long long>(arrived.size()));
      }
      co_return;
    }
    co_await QCoro::sleepFor(700ms);  // longer than a double click
  }
  failAid("receive of " + name + " failed: no file-transfer window lists it");
}

struct RemoteInput {
  bool on = false;
  std::vector<TypedKey> keys;
  QStringList printCalls;
};

QCoro::Task<> connectAndClose(stand_in::Host& host, ui::HostedEngine* engine, QStringList ids, QString shotDir,
                              bool waitForImage, QString password, RemoteInput remoteInput, QString receive,
                              bool live, bool texts, bool probe) {
  using namespace std::chrono_literals;
  co_await host.start(0);
  QWidget* main = engine->hostedWindow();
  if (main == nullptr) co_return;
  if (live) co_await waitForHomeFacts(main);
  for (const auto& id : ids) {
    auto* field = main->findChild<QLineEdit*>("remote-id");
    auto* button = main->findChild<QAbstractButton*>("connect-button");
    if (field == nullptr || button == nullptr) co_return;
    field->setText(id);
    if (receive.isEmpty())
      button->click();
    else if (!co_await openTransferFromMenu(main))
      std::fprintf(stderr, "no \"Transfer file\" in the Connect menu\n");
    for (int i = 0; i < 200 && !anyWindowShows(host, id); ++i) co_await QCoro::sleepFor(25ms);
  }
  if (!password.isEmpty()) co_await answerPasswordPrompt(host, password, shotDir);
  if (waitForImage) {
    for (int i = 0; i < 200 && !anyImageShown(host); ++i) co_await QCoro::sleepFor(25ms);
    // A few frames and cursor moves (the first frames come slowly while the windows settle).
    const auto first = stand_in::core::pacedCounters().made;
    for (int i = 0; i < 400 && stand_in::core::pacedCounters().made < first + 5; ++i) co_await QCoro::sleepFor(25ms);
    co_await QCoro::sleepFor(500ms);
  }
  if (probe) {
    // The plain core's peer is stilled for the test; the working core's
    // peer goes on streaming its pattern and moving its cursor.
    if (waitForImage && !live) co_await peerLetsGo();
    stand_in::startInputProbe(host, &host);
    co_return;
  }
  if (remoteInput.on) co_await clickAndType(host, remoteInput.keys, remoteInput.printCalls);
  if (!receive.isEmpty()) co_await receiveFile(host, receive);
  co_await QCoro::sleepFor(100ms);
  std::fprintf(stderr, "session windows: %zu\n", host.subWindowIds().size());
  std::fprintf(stderr, "peer frames: %lld\n", static_cast<long long>(stand_in::core::pacedCounters().made));
  for (auto wid : host.subWindowIds()) {
    QWidget* w = host.engine(wid)->hostedWindow();
    std::fprintf(stderr, "window %lld tabs: %s\n", static_cast<long long>(wid),
                 tabsOf(w).join(',').toLocal8Bit().constData());
    if (!shotDir.isEmpty() && w) saveShot(w, QDir(shotDir).filePath(QString("window-%1.png").arg(wid)));
    if (texts && w) printTexts(w, QString("window-%1").arg(wid));
  }
  if (!shotDir.isEmpty()) saveShot(main, QDir(shotDir).filePath("main.png"));
  if (texts) printTexts(main, "main");
  // Nobody is there to answer the confirmation a window of several tabs
  // asks for: this run closes its windows without it.
  stand_in::core::setStoredOption(stand_in::core::Store::Local,
                                  std::string(ui::option_keys::local::kEnableConfirmClosingTabs), "N");
  main->close();
  for (auto wid : host.subWindowIds())
    if (auto* e = host.engine(wid); e && e->hostedWindow()) e->hostedWindow()->close();
}

}  // namespace

int main(int argc, char** argv) {
  stand_in::ensureRuntimeDir();  // before Qt looks for it
  // Control stays Control on a Mac: the peer gets the keys as pressed.
  QCoreApplication::setAttribute(Qt::AA_MacDontSwapCtrlAndMeta);
  QApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  QString screenshot;
  int autoCloseMs = -1;
  QStringList appArgs, connectIds;
  QString shotDir, deepLink, deepLinkSocket, peerPassword, receiveFileName;
  // A user's run meets a working core; the suite's environment asks for
  // the plain in-memory one (QEXA_STAND_IN_PLAIN=1).
  const bool live = qgetenv("QEXA_STAND_IN_PLAIN") != "1";
  stand_in::core::LiveSettings liveSettings{.on = live};
  double patternFps = live ? 30 : 0;
  bool rawTexts = false, printTextsToo = false, inputProbe = false;
  QString clickName;
  RemoteInput remoteInput;
  remoteInput.keys = *parseTypedKeys("q");
  QList<int> peerTabShots;
  if (live) {
    stand_in::core::usePreferencesFolder();
    stand_in::core::useSessionDefaults();
  }
  for (int i = 0; i < args.size(); ++i) {
    if (args[i] == "--screenshot" && i + 1 < args.size()) {
      screenshot = args[++i];
    } else if (args[i] == "--connect-ids" && i + 1 < args.size()) {
      connectIds = args[++i].split(',', Qt::SkipEmptyParts);
    } else if (args[i] == "--local-option" && i + 1 < args.size()) {
      const QString kv = args[++i];
      const auto eq = kv.indexOf('=');
      if (eq > 0)
        stand_in::core::setStoredOption(stand_in::core::Store::Local, kv.left(eq).toStdString(),
                                        kv.mid(eq + 1).toStdString());
    } else if (args[i] == "--peer-displays" && i + 1 < args.size()) {
      const auto displays = stand_in::core::parsePeerDisplays(args[++i].toStdString());
      if (displays.empty()) {
        std::fprintf(stderr, "kelvoran-host: --peer-displays wants WIDTHxHEIGHT,... (got %s)\n",
                     args[i].toLocal8Bit().constData());
        return 1;
      }
      stand_in::core::setPeerDisplays(displays);
    } else if (args[i] == "--peer-pattern" && i + 1 < args.size()) {
      patternFps = args[++i].toDouble();
    } else if (args[i] == "--peer-password" && i + 1 < args.size()) {
      peerPassword = args[++i];
      stand_in::core::askForPassword(peerPassword.toStdString());
    } else if (args[i] == "--cm-clients" && i + 1 < args.size()) {
      std::string error;
      if (!stand_in::core::loadCmClients(args[++i].toStdString(), error)) {
        std::fprintf(stderr, "kelvoran-host: --cm-clients: %s\n", error.c_str());
        return 1;
      }
    } else if (args[i] == "--peers" && i + 1 < args.size()) {
      if (const auto error = stand_in::core::loadPeerListsFile(args[++i].toStdString()); !error.empty()) {
        std::fprintf(stderr, "kelvoran-host: --peers: %s\n", error.c_str());
        return 1;
      }
    } else if ((args[i] == "--option" || args[i] == "--user-default") && i + 1 < args.size()) {
      const auto store = args[i] == "--option" ? stand_in::core::Store::Global : stand_in::core::Store::UserDefault;
      const QString kv = args[++i];
      const auto eq = kv.indexOf('=');
      if (eq > 0) stand_in::core::setStoredOption(store, kv.left(eq).toStdString(), kv.mid(eq + 1).toStdString());
    } else if (args[i] == "--deep-link" && i + 1 < args.size()) {
      deepLink = args[++i];
    } else if (args[i] == "--deep-link-socket" && i + 1 < args.size()) {
      deepLinkSocket = args[++i];
    } else if (args[i] == "--screenshot-dir" && i + 1 < args.size()) {
      shotDir = args[++i];
      if (!QDir().mkpath(shotDir)) {
        std::fprintf(stderr, "kelvoran-host: cannot make the screenshot folder %s\n", shotDir.toLocal8Bit().constData());
        return 1;
      }
    } else if (args[i] == "--remote-root" && i + 1 < args.size()) {
      stand_in::core::setFileRoots("/", QDir(args[++i]).absolutePath().toStdString());
    } else if (args[i] == "--input-probe") {
      inputProbe = true;
    } else if (args[i] == "--remote-input") {
      remoteInput.on = true;
      if (!live) {  // the plain core's input source takes no keys from the UI
        stand_in::core::scriptSync("main_get_input_source", stand_in::core::str("Input source 2"));
        stand_in::core::setStoredOption(stand_in::core::Store::UserDefault, "view_style", "original");
      }
    } else if (args[i] == "--type-keys" && i + 1 < args.size()) {
      const auto keys = parseTypedKeys(args[++i]);
      if (!keys) {
        std::fprintf(stderr, "kelvoran-host: --type-keys wants MODIFIER+...+LETTER (got %s)\n",
                     args[i].toLocal8Bit().constData());
        return 1;
      }
      remoteInput.keys = *keys;
    } else if (args[i] == "--print-calls" && i + 1 < args.size()) {
      remoteInput.printCalls = args[++i].split(',', Qt::SkipEmptyParts);
    } else if (args[i] == "--click" && i + 1 < args.size()) {
      clickName = args[++i];
    } else if (args[i] == "--print-texts") {
      printTextsToo = true;
    } else if (args[i] == "--offline") {
      liveSettings.offline = true;
    } else if (args[i] == "--raw-texts") {
      rawTexts = true;
    } else if (args[i] == "--peer-platform" && i + 1 < args.size()) {
      const std::string platform = args[++i].toStdString();
      if (!stand_in::core::isPeerPlatform(platform)) {
        std::fprintf(stderr, "kelvoran-host: --peer-platform wants \"Mac OS\", Windows, Linux or Android (got %s)\n",
                     platform.c_str());
        return 1;
      }
      stand_in::core::setPeerPlatform(platform);
    } else if (args[i] == "--peer-version" && i + 1 < args.size()) {
      stand_in::core::setPeerVersion(args[++i].toStdString());
    } else if (args[i] == "--peer-audit-server" && i + 1 < args.size()) {
      // The peer's side keeps an audit of connections: the core names its
      // server and the connection's GUID and holds no note yet, and closing
      // the session closes the connection, so the app asks for a note as
      // the connection ends.
      stand_in::core::scriptSync("session_get_audit_server_sync", stand_in::core::str(args[++i].toStdString()));
      stand_in::core::scriptSync("session_get_audit_guid", stand_in::core::str("stand-in-audit-guid"));
      stand_in::core::scriptSync("will_session_close_close_session", stand_in::core::boolean(true));
    } else if (args[i] == "--peer-cursor-moves") {
      stand_in::core::setPeerCursorMoves(true);
    } else if (args[i] == "--peer-unreached") {
      // A new session's stream starts empty: the test posts what the peer says.
      stand_in::core::scriptPeer([](const std::string&, const std::vector<int32_t>&) { return std::vector<stand_in::core::Msg>{}; });
    } else if (args[i] == "--peer-os-login") {
      stand_in::core::askForOsLogin(true);
    } else if (args[i] == "--peer-windows-sessions" && i + 1 < args.size()) {
      std::vector<std::string> names;
      for (const auto& n : args[++i].split(',', Qt::SkipEmptyParts)) names.push_back(n.toStdString());
      stand_in::core::offerWindowsSessions(std::move(names));
    } else if (args[i] == "--receive-file" && i + 1 < args.size()) {
      receiveFileName = args[++i];
    } else if (args[i] == "--auto-close-ms" && i + 1 < args.size()) {
      autoCloseMs = args[++i].toInt();
    } else if (args[i] == "--peer-tab-shots" && i + 1 < args.size()) {
      for (const auto& t : args[++i].split(',', Qt::SkipEmptyParts)) peerTabShots << t.toInt();
    } else if (args[i] == "--installed") {
      stand_in::core::setInstalledApp(true);
    } else if (args[i] == "--link-prefix" && i + 1 < args.size()) {
      stand_in::core::setLinkPrefix(args[++i].toStdString());
    } else if (args[i] == "--new-release" && i + 1 < args.size()) {
      stand_in::core::setNewRelease(args[++i].toStdString());
    } else if (args[i] == "--new-version" && i + 1 < args.size()) {
      stand_in::core::setNewVersion(args[++i].toStdString());
    } else if (args[i] == "--verify-after-ms" && i + 1 < args.size()) {
      const QString ms = args[++i];
      bool number = false;
      const qlonglong n = ms.toLongLong(&number);
      if (ms != "never" && (!number || n < 0)) {
        std::fprintf(stderr, "kelvoran-host: --verify-after-ms wants milliseconds or \"never\" (got %s)\n",
                     ms.toLocal8Bit().constData());
        return 1;
      }
      stand_in::core::setVerificationDelay(ms == "never" ? -1 : n);
    } else if (args[i] == "--http-ca" && i + 1 < args.size()) {
      stand_in::core::setHttpCaFile(args[++i].toStdString());
    } else if (args[i] == "--admin-confirms") {
      stand_in::core::scriptAsync("main_check_super_user_permission",
                                  {stand_in::core::replyOk(stand_in::core::boolean(true))});
    } else if (args[i] == "--incoming-only") {
      stand_in::core::scriptSync("is_incoming_only", stand_in::core::boolean(true));
    } else {
      appArgs << args[i];
    }
  }
  stand_in::core::setLiveSettings(liveSettings);
  stand_in::core::setEnglishTexts(live && !rawTexts);
  stand_in::core::setAutoPattern(patternFps);
  const QByteArray override = qgetenv("QEXA_APP_LIBRARY");
  const QString library = override.isEmpty() ? QStringLiteral(QEXA_APP_LIBRARY_PATH) : QString::fromLocal8Bit(override);
  try {
    stand_in::Host host(stand_in::loadAppLibrary(library));
    // The app's moves of the pointer; in relative mouse mode the held
    // pointer's new centre.
    stand_in::core::setCursorMover([&host](int32_t x, int32_t y) {
      host.relativeMouse().placePointer(QPoint(x, y));
      return true;
    });
    struct ForgetMover {
      ~ForgetMover() { stand_in::core::setCursorMover(nullptr); }
    } forgetMover;  // before the host goes
    host.setInitialDeepLink(deepLink);
    if (!deepLinkSocket.isEmpty() && !host.listenForDeepLinks(deepLinkSocket)) {
      std::fprintf(stderr, "kelvoran-host: cannot listen on %s\n", deepLinkSocket.toLocal8Bit().constData());
      return 1;
    }
    QObject::connect(&host, &stand_in::Host::terminateRequested, &app, [] {
      std::fprintf(stderr, "terminate\n");
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    });
    if (!connectIds.isEmpty()) {
      connectAndClose(host, host.createMain(appArgs), connectIds, shotDir, patternFps > 0, peerPassword, remoteInput,
                      receiveFileName, live, printTextsToo, inputProbe);
    } else if (inputProbe) {
      probeMain(host, host.createMain(appArgs));
    } else {
      runMain(host, host.createMain(appArgs), screenshot, autoCloseMs, peerTabShots, shotDir, live, printTextsToo,
              clickName);
    }
    const int code = app.exec();
    return code != 0 ? code : aidFailed ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvoran-host: %s\n", e.what());
    return 1;
  }
}

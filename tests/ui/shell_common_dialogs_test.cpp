// The session dialogs on the offscreen platform, driven with QTest keys and
// clicks over a session of a real window engine and the stand-in core, whose
// journal shows the calls in their order. The end-of-connection note goes to a
// real HTTP server on 127.0.0.1; its 6 s wait and the sliders' debounce run
// on a virtual clock. With QEXA_SCREENSHOT_DIR set, the dialogs are written
// there as PNG files for people to look at.
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>
#include <httplib.h>

#include "app_engine.h"
#include "base/engine_bindings.h"
#include "base/http_service.h"
#include "base/scheduler.h"
#include "base/window_state.h"
#include "bridge_test_support.h"
#include "common/widgets/custom_password.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/image_quality_controls.h"
#include "common/widgets/session_dialogs.h"
#include "common/widgets/shared_widgets.h"
#include "common/widgets/small_dialogs.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/model.h"
#include "stand_in_core.h"
#include "support/http_server.h"

namespace core = stand_in::core;
using namespace ui;
using namespace ui::common;

namespace {

const QUuid kSession = QUuid::fromString(QString("6f1d2c3b-4a59-4e6f-8a7b-9c0d1e2f3a4b"));
const QString kPeer = "123456789";

void screenshot(QWidget* w, const char* name) {
  const QByteArray dir = qgetenv("QEXA_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(QString::fromUtf8(dir));
  w->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

// The calls that change something, in order, with their arguments less the
// session id: "session_peer_option {"name":"auto-login","value":"Y"}".
const std::set<std::string> kActions = {
    "session_switch_sides",       "session_restart_remote_device", "session_send_note",
    "session_peer_option",        "session_input_os_password",     "session_elevate_direct",
    "session_elevate_with_logon", "session_set_custom_image_quality", "session_set_custom_fps",
    "session_set_trackpad_speed", "main_set_local_option"};

std::vector<std::string> actions() {
  std::vector<std::string> out;
  for (const auto& e : core::journal()) {
    if (!kActions.contains(e.call)) continue;
    auto args = e.args;
    args.erase("sessionId");
    out.push_back(args.empty() ? e.call : e.call + " " + args.dump());
  }
  return out;
}

QPushButton* button(QWidget* dialog, const QString& text) {
  for (auto* b : dialog->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

std::vector<QString> buttonRow(QWidget* dialog) {
  std::vector<QString> out;
  auto* row = dialog->findChild<QWidget*>("dialogActions");
  if (!row) return out;
  std::vector<QPushButton*> bs;
  for (auto* b : row->findChildren<QPushButton*>()) bs.push_back(b);
  std::sort(bs.begin(), bs.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
  for (auto* b : bs) out.push_back(b->text());
  return out;
}

bool logged(const QStringList& log, const QString& line) { return log.contains(line); }

// A page with a session, as the session pages are.
class SessionTestPage : public QWidget, public SessionPage {
 public:
  explicit SessionTestPage(std::shared_ptr<FFI> ffi) : _ffi(std::move(ffi)) {}
  std::shared_ptr<FFI> ffi() const override { return _ffi; }

 private:
  std::shared_ptr<FFI> _ffi;
};

// One session of a window engine whose timers run on a virtual clock.
class SessionDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    engine = std::make_unique<AppEngine>(host, QStringList{}, bridge::processSymbolLookup(),
                                      [this](const std::string& l) { logLines << QString::fromStdString(l); });
    auto virtualClock = std::make_unique<VirtualScheduler>();
    clock = virtualClock.get();
    engine->setScheduler(std::move(virtualClock));
    auto started = engine->start();
    ASSERT_TRUE(waitUntil([&] { return started.isReady(); }));
    window = engine->window();
    ASSERT_NE(window, nullptr);
    window->resize(900, 700);
    window->show();
    QApplication::setActiveWindow(window);
    ffi = FFI::create(*engine, kSession);
    ffi->id = kPeer;
    dm = &ffi->dialogManager();
    tabs = &engine->ui().tabs();
    addSessionTab();
  }
  void TearDown() override {
    if (dm) dm->dismissAll();
    ffi.reset();
    engine.reset();
    core::reset();
  }
  // Waits with the clock's due timers run on every turn.
  bool waitUntil(const std::function<bool()>& pred, int timeoutMs = bridge_test::kEventWaitMs) {
    return bridge_test::waitUntil([&] {
      clock->advance(0);
      return pred();
    }, timeoutMs);
  }

  void addSessionTab() {
    TabInfo t;
    t.key = kPeer;
    t.label = kPeer;
    t.sessionId = kSession.toString(QUuid::WithoutBraces);
    tabs->add(t);
  }
  // The window's tabs hold more than the session's.
  bool hasSessionTab() const { return tabs->indexOf(kPeer).has_value(); }
  QWidget* only() {
    QApplication::processEvents();
    if (dm->tags().size() != 1) return nullptr;
    return dm->dialogWidget(dm->tags().front());
  }
  bool logContains(const QString& part) const {
    return std::any_of(logLines.begin(), logLines.end(), [&](const QString& l) { return l.contains(part); });
  }
  // The conditions under which the end-of-connection note is asked.
  void allowNote() {
    core::setStoredOption(core::Store::Local, "allow-ask-for-note", "Y");
    core::scriptSync("session_get_audit_server_sync", core::str("http://audit"));
    core::scriptSync("session_get_audit_guid", core::str("g-1"));
    core::scriptSync("will_session_close_close_session", core::boolean(true));
  }

  bridge_test::FakeHost host;
  QStringList logLines;
  std::unique_ptr<AppEngine> engine;
  VirtualScheduler* clock = nullptr;
  QWidget* window = nullptr;
  std::shared_ptr<FFI> ffi;
  OverlayDialogManager* dm = nullptr;  // the session's
  DesktopTabController* tabs = nullptr;  // the window's
};

// A local API server; with hold set, /api/audit answers only once released.
class AuditServer {
 public:
  explicit AuditServer(bool hold = false) : _hold(hold) {
    _server.Put("/api/audit", [this](const httplib::Request& r, httplib::Response& res) {
      std::unique_lock lock(_m);
      _bodies.push_back(r.body);
      _auth = r.get_header_value("Authorization");
      _type = r.get_header_value("Content-Type");
      _cv.wait(lock, [this] { return !_hold; });
      res.status = 200;
    });
    _port = _server.bind_to_any_port("127.0.0.1");
    _thread = std::thread([this] { _server.listen_after_bind(); });
    while (!_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~AuditServer() {
    release();
    _server.stop();
    _thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(_port); }
  void release() {
    std::lock_guard lock(_m);
    _hold = false;
    _cv.notify_all();
  }
  std::vector<std::string> bodies() {
    std::lock_guard lock(_m);
    return _bodies;
  }
  std::string auth() {
    std::lock_guard lock(_m);
    return _auth;
  }
  std::string type() {
    std::lock_guard lock(_m);
    return _type;
  }

 private:
  httplib::Server _server;
  int _port = 0;
  std::thread _thread;
  std::mutex _m;
  std::condition_variable _cv;
  bool _hold;
  std::vector<std::string> _bodies;
  std::string _auth, _type;
};

TEST_F(SessionDialogs, SwitchSidesThenClosesTheSessionTab) {
  struct Case {
    const char* name;
    int key;  // 0: the OK button
    bool fails;
    std::vector<std::string> calls;
    bool tabClosed;
  } cases[] = {
      {"enter", Qt::Key_Return, false, {"session_switch_sides"}, true},
      {"ok", 0, false, {"session_switch_sides"}, true},
      {"escape", Qt::Key_Escape, false, {}, false},
      {"failed switch", Qt::Key_Return, true, {"session_switch_sides"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::reset();
    if (!hasSessionTab()) addSessionTab();
    if (c.fails) core::scriptAsync("session_switch_sides", {core::replyError("E", "refused")});
    showConfirmSwitchSidesDialog(*ffi);
    auto* d = only();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->findChild<QLabel*>("msgboxTitle")->text(), "Switch Sides");
    EXPECT_EQ(buttonRow(d), (std::vector<QString>{"Cancel", "OK"}));
    screenshot(window, "switch_sides_dialog");
    if (c.key)
      QTest::keyClick(d, static_cast<Qt::Key>(c.key));
    else
      QTest::mouseClick(button(d, "OK"), Qt::LeftButton);
    EXPECT_TRUE(dm->tags().empty());
    EXPECT_EQ(actions(), c.calls);
    if (c.tabClosed) {
      EXPECT_TRUE(waitUntil([&] { return !hasSessionTab(); }));
      EXPECT_EQ(core::journalOf("session_switch_sides").at(0).args["sessionId"],
                kSession.toString(QUuid::WithoutBraces).toStdString());
    } else if (c.fails) {
      EXPECT_TRUE(waitUntil([&] { return logContains("Failed to switch sides: "); }));
      EXPECT_TRUE(hasSessionTab());
    } else {
      EXPECT_TRUE(hasSessionTab());
    }
  }
}

TEST_F(SessionDialogs, RestartShowsThePeerAsPlainTextAndRestartsOnlyWhenConfirmed) {
  ffi->ffiModel->pi.username = "<b>anna</b>";
  ffi->ffiModel->pi.hostname = "mac&mini";
  ffi->ffiModel->pi.version = "1.3.0";
  for (auto key : {Qt::Key_Escape, Qt::Key_Return}) {
    core::reset();
    auto task = showRestartRemoteDevice(*ffi);
    auto* d = only();
    ASSERT_NE(d, nullptr);
    auto* text = d->findChild<QLabel*>("restartText");
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(text->text(), "Are you sure you want to restart \n<b>anna</b>@mac&mini(123456789) ?");
    EXPECT_EQ(d->findChild<QLabel*>("dialogTitle")->text(), "Restart remote device");
    screenshot(window, "restart_remote_device_dialog");
    QTest::keyClick(d, key);
    ASSERT_TRUE(waitUntil([&] { return task.isReady(); }));
    const bool confirmed = key == Qt::Key_Return;
    EXPECT_EQ(actions(), confirmed ? std::vector<std::string>{"session_restart_remote_device"} : std::vector<std::string>{});
    bool result = !confirmed;
    auto read = [&]() -> QCoro::Task<> { result = co_await task; };
    bridge_test::run(read());
    EXPECT_EQ(result, confirmed);
  }
}

TEST_F(SessionDialogs, AuditNoteStartsWithTheLastNoteAndEnterOnlyBreaksTheLine) {
  core::scriptSync("session_get_last_audit_note", core::str("first"));
  showAuditDialog(*ffi);
  auto* d = only();
  ASSERT_NE(d, nullptr);
  auto* field = d->findChild<NoteTextField*>("noteField");
  EXPECT_EQ(field->toPlainText(), "first");
  screenshot(window, "audit_note_dialog");
  field->moveCursor(QTextCursor::End);
  QTest::keyClick(field, Qt::Key_Return);
  QTest::keyClicks(field, "second");
  EXPECT_EQ(dm->tags().size(), 1u);
  QTest::mouseClick(button(d, "OK"), Qt::LeftButton);
  EXPECT_TRUE(dm->tags().empty());
  EXPECT_EQ(actions(), std::vector<std::string>{R"(session_send_note {"note":"first\nsecond"})"});

  // Escape inside the field closes without sending.
  showAuditDialog(*ffi);
  d = only();
  QTest::keyClicks(d->findChild<NoteTextField*>("noteField"), "x");
  QTest::keyClick(d->findChild<NoteTextField*>("noteField"), Qt::Key_Escape);
  EXPECT_TRUE(dm->tags().empty());
  EXPECT_EQ(actions().size(), 1u);
}

TEST_F(SessionDialogs, OsPasswordIsStoredTrimmedAndTypedOnlyToLogIn) {
  struct Case {
    const char* name;
    std::optional<QString> initial;
    const char* stored;     // the session's "os-password"
    const char* autoLogin;  // the session's "auto-login"
    bool login;
    bool untick;
    int key;
    QString shown;
    std::vector<std::string> calls;
  } cases[] = {
      {"stored, log in", std::nullopt, "pw1", "Y", true, false, Qt::Key_Return, "pw1",
       {R"(session_peer_option {"name":"os-password","value":"pw1"})",
        R"(session_peer_option {"name":"auto-login","value":"Y"})", R"(session_input_os_password {"value":"pw1"})"}},
      {"initial trimmed, no log-in", QString("  secret "), "pw1", "Y", false, true, Qt::Key_Return, "  secret ",
       {R"(session_peer_option {"name":"os-password","value":"secret"})",
        R"(session_peer_option {"name":"auto-login","value":""})"}},
      {"empty field sends nothing", std::nullopt, "", "", true, false, Qt::Key_Return, "",
       {R"(session_peer_option {"name":"os-password","value":""})",
        R"(session_peer_option {"name":"auto-login","value":""})"}},
      {"escape", std::nullopt, "pw1", "", true, false, Qt::Key_Escape, "pw1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::reset();
    core::setStoredOption(core::Store::UserDefault, "os-password", c.stored);
    core::setStoredOption(core::Store::UserDefault, "auto-login", c.autoLogin);
    int closed = 0;
    auto task = showSetOSPassword(*ffi, c.login, c.initial, [&] { ++closed; });
    ASSERT_TRUE(waitUntil([&] { return dm->tags().size() == 1; }));
    auto* d = only();
    auto* pw = d->findChild<PasswordWidget*>("osPassword");
    auto* box = d->findChild<QCheckBox*>("autoLogin");
    EXPECT_EQ(pw->edit()->text(), c.shown);
    EXPECT_EQ(box->isChecked(), QString(c.autoLogin) == "Y");
    EXPECT_EQ(pw->edit()->echoMode(), QLineEdit::Password);
    clock->advance(50);
    EXPECT_TRUE(pw->edit()->hasFocus());
    screenshot(window, "os_password_dialog");
    if (c.untick) box->setChecked(false);
    QTest::keyClick(pw->edit(), static_cast<Qt::Key>(c.key));
    EXPECT_TRUE(dm->tags().empty());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(actions(), c.calls);
  }
  for (const auto& l : logLines) EXPECT_FALSE(l.contains("pw1") || l.contains("secret")) << l.toStdString();
}

TEST_F(SessionDialogs, ElevationChecksTheLogonFieldsThenWaitsForUac) {
  const QString sid = kSession.toString(QUuid::WithoutBraces);
  // Shown over other dialogs, it dismisses them first.
  dm->show([](DialogClose) { return new QLabel("other"); });
  showRequestElevationDialog(*ffi);
  EXPECT_EQ(dm->tags(), std::vector<QString>{sid + "-request-elevation"});
  auto* d = only();
  auto* box = d->findChild<QWidget*>("elevationLogonBox");
  EXPECT_FALSE(box->isVisible());
  screenshot(window, "request_elevation_dialog");
  QTest::mouseClick(d->findChild<QRadioButton*>("elevationLogon"), Qt::LeftButton);
  EXPECT_TRUE(box->isVisible());
  screenshot(window, "request_elevation_logon");
  auto* user = d->findChild<DialogTextField*>("elevationUser");
  auto* password = d->findChild<PasswordWidget*>("elevationPassword");

  // The password is looked at only once the user name is there.
  QTest::keyClick(d, Qt::Key_Return);
  EXPECT_EQ(user->errorLabel()->text(), "Empty Username");
  EXPECT_TRUE(user->errorLabel()->isVisible());
  EXPECT_FALSE(password->errorLabel()->isVisible());
  QTest::keyClicks(user->edit(), "admin");
  QTest::keyClick(user->edit(), Qt::Key_Return);
  EXPECT_FALSE(user->errorLabel()->isVisible());
  EXPECT_EQ(password->errorLabel()->text(), "Empty Password");
  EXPECT_TRUE(password->errorLabel()->isVisible());
  EXPECT_TRUE(actions().empty());
  QTest::keyClicks(password->edit(), "hunter2");
  QTest::keyClick(password->edit(), Qt::Key_Return);
  EXPECT_EQ(actions(), std::vector<std::string>{R"(session_elevate_with_logon {"username":"admin","password":"hunter2"})"});
  EXPECT_EQ(dm->tags(), std::vector<QString>{sid + "-wait-uac"});
  for (const auto& l : logLines) EXPECT_FALSE(l.contains("hunter2")) << l.toStdString();

  // The wait: Enter closes it as its OK does (Escape too, as every dialog).
  d = only();
  EXPECT_EQ(d->findChild<QLabel*>("msgboxTitle")->text(), "Wait");
  EXPECT_EQ(d->findChild<QLabel*>("msgboxIcon")->property("iconKind").toInt(), static_cast<int>(MsgBoxIcon::hourglass));
  screenshot(window, "wait_uac_dialog");
  QTest::keyClick(d, Qt::Key_Return);
  EXPECT_TRUE(dm->tags().empty());
  showWaitUacDialog(*ffi, "wait-uac");
  QTest::mouseClick(button(only(), "OK"), Qt::LeftButton);
  EXPECT_TRUE(dm->tags().empty());

  // Asking the remote user sends the direct request.
  core::reset();
  showRequestElevationDialog(*ffi);
  QTest::keyClick(only(), Qt::Key_Return);
  EXPECT_EQ(actions(), std::vector<std::string>{"session_elevate_direct"});
  EXPECT_EQ(dm->tags(), std::vector<QString>{sid + "-wait-uac"});
}

TEST_F(SessionDialogs, TrackpadSpeedAcceptsTenToAThousandAndStoresOnlyAChange) {
  struct Case {
    const char* name;
    const char* typed;  // nullptr: untouched; "slider:N" moves the slider
    const char* press;  // "Enter", "OK" or "field" (the field's own submission after Tab)
    bool fails;
    std::vector<std::string> calls;
    bool closed;
    QString toast;
  } cases[] = {
      {"9 refused", "9", "Enter", false, {}, false, "Invalid format: 10-1000"},
      {"1001 refused", "1001", "OK", false, {}, false, "Invalid format: 10-1000"},
      {"not a number", "fast", "Enter", false, {}, false, "Invalid format: 10-1000"},
      {"10 accepted", "10", "Enter", false, {R"(session_set_trackpad_speed {"value":10})"}, true, {}},
      {"1000 from the field", "1000", "field", false, {R"(session_set_trackpad_speed {"value":1000})"}, true, {}},
      {"the slider", "slider:50", "OK", false, {R"(session_set_trackpad_speed {"value":500})"}, true, {}},
      {"unchanged", nullptr, "Enter", false, {}, true, {}},
      {"failed save", "300", "OK", true, {R"(session_set_trackpad_speed {"value":300})"}, false, "Failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::reset();
    for (auto* t : window->findChildren<QLabel*>("toast")) delete t;
    if (c.fails) core::scriptAsync("session_set_trackpad_speed", {core::replyError("E", "refused")});
    ffi->inputModel->trackpadSpeed = 100;
    auto rereads = [] { return core::journalOf("session_get_trackpad_speed").size(); };
    trackpadSpeedDialog(*ffi);
    auto* d = only();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->findChild<QLabel*>("dialogTitle")->text(), "Trackpad speed");
    auto* editor = dynamic_cast<TrackpadSpeedWidget*>(d->findChild<QWidget*>("trackpadSpeed"));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->field()->text(), "100");
    const QString typed = c.typed ? c.typed : "";
    if (typed.startsWith("slider:")) {
      editor->slider()->setValue(typed.mid(7).toInt());
    } else if (c.typed) {
      editor->field()->selectAll();
      QTest::keyClicks(editor->field(), typed);
    }
    const std::string press = c.press;
    if (press == "Enter") {
      QTest::keyClick(d, Qt::Key_Return);
    } else if (press == "OK") {
      QTest::mouseClick(button(d, "OK"), Qt::LeftButton);
    } else {
      QTest::keyClick(d, Qt::Key_Tab);
      editor->field()->setFocus();
      QTest::keyClick(editor->field(), Qt::Key_Return);
    }
    if (!c.calls.empty()) {
      // Saving: both buttons rest and Escape does nothing.
      EXPECT_FALSE(button(d, "OK")->isEnabled());
      QTest::keyClick(d, Qt::Key_Escape);
      EXPECT_EQ(dm->tags().size(), 1u);
    }
    if (c.closed) {
      EXPECT_TRUE(waitUntil([&] { return dm->tags().empty(); }));
    } else if (c.fails) {
      EXPECT_TRUE(waitUntil([&] { return logContains("Failed to save trackpad speed: "); }));
      EXPECT_TRUE(button(d, "OK")->isEnabled());
    }
    EXPECT_EQ(dm->tags().size(), c.closed ? 0u : 1u);
    EXPECT_EQ(actions(), c.calls);
    EXPECT_EQ(rereads(), c.closed && !c.calls.empty() ? 1u : 0u);
    const auto toasts = window->findChildren<QLabel*>("toast");
    if (c.toast.isEmpty()) {
      EXPECT_TRUE(toasts.isEmpty());
    } else {
      ASSERT_EQ(toasts.size(), 1);
      EXPECT_EQ(toasts[0]->text(), c.toast);
      EXPECT_EQ(toasts[0]->property("toastKind").toString(), "error");
      screenshot(window, "trackpad_speed_refused");
    }
    if (!c.closed) {
      screenshot(window, "trackpad_speed_dialog");
      QTest::keyClick(d, Qt::Key_Escape);
      EXPECT_TRUE(dm->tags().empty());
    }
  }
}

TEST_F(SessionDialogs, NoteIsAskedOnlyWhenEveryConditionHolds) {
  struct Case {
    const char* name;
    const char* option;
    const char* server;
    const char* guid;
    const char* lastNote;
    bool willClose;
    bool forClose;
    bool allowed;
  } cases[] = {
      {"all set, for close", "Y", "http://a", "g", "", true, true, true},
      {"all set, not for close", "Y", "http://a", "g", "", false, false, true},
      {"close keeps the session", "Y", "http://a", "g", "", false, true, false},
      {"option unset", "", "http://a", "g", "", true, true, false},
      {"option lower-case", "y", "http://a", "g", "", true, true, false},
      {"no audit server", "Y", "", "g", "", true, true, false},
      {"no guid", "Y", "http://a", "", "", true, true, false},
      {"note already sent", "Y", "http://a", "g", "sent", true, true, false},
  };
  for (const auto& c : cases) {
    core::reset();
    core::setStoredOption(core::Store::Local, "allow-ask-for-note", c.option);
    core::scriptSync("session_get_audit_server_sync", core::str(c.server));
    core::scriptSync("session_get_audit_guid", core::str(c.guid));
    core::scriptSync("session_get_last_audit_note", core::str(c.lastNote));
    core::scriptSync("will_session_close_close_session", core::boolean(c.willClose));
    EXPECT_EQ(allowAskForNoteAtEndOfConnection(ffi.get(), c.forClose), c.allowed) << c.name;
  }
  EXPECT_EQ(core::journalOf("session_get_audit_server_sync").back().args["typ"], "conn");
  EXPECT_FALSE(allowAskForNoteAtEndOfConnection(nullptr, false));
}

TEST_F(SessionDialogs, EndOfConnectionNoteForClose) {
  struct Case {
    const char* name;
    QString note;
    bool fixed;
    bool untick;
    const char* press;  // a button's text, or "Enter" / "Escape"
    bool cancelled;
    std::vector<std::string> bodies;
    std::vector<std::string> calls;
  } cases[] = {
      {"escape", "words", false, false, "Escape", true, {}, {}},
      {"cancel", "words", false, false, "Cancel", true, {}, {}},
      {"ok with an empty note", "", false, false, "Enter", false, {},
       {R"(main_set_local_option {"key":"allow-ask-for-note","value":"Y"})"}},
      {"ok with a note, unticked", "it went \"well\"", false, true, "OK", false,
       {R"({"guid":"g-1","note":"it went \"well\""})"},
       {R"(main_set_local_option {"key":"allow-ask-for-note","value":""})"}},
      {"option fixed", "fine", true, false, "OK", false, {R"({"guid":"g-1","note":"fine"})"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AuditServer server;
    core::reset();
    allowNote();
    core::setStoredOption(core::Store::Local, "enable-ui-http-on-core", "N");
    core::setStoredOption(core::Store::Local, "access_token", "tok");
    core::setStoredOption(core::Store::Global, "api-server", server.url());
    if (c.fixed) core::setFixedOption("allow-ask-for-note");
    auto task = showConnEndAuditDialogCloseCanceled(*ffi);
    auto* d = only();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->findChild<QLabel*>("msgboxTitle")->text(), "Close");
    EXPECT_EQ(buttonRow(d), (std::vector<QString>{"OK", "Cancel"}));
    auto* tick = d->findChild<QCheckBox*>("askForNote");
    EXPECT_EQ(tick != nullptr, !c.fixed);
    if (tick) { EXPECT_TRUE(tick->isChecked()); }
    screenshot(window, c.fixed ? "conn_end_note_fixed" : "conn_end_note_dialog");
    auto* field = d->findChild<NoteTextField*>("noteField");
    field->setPlainText(c.note);
    if (c.untick) QTest::mouseClick(d->findChild<QLabel*>("askForNoteTip"), Qt::LeftButton);  // the row's text
    if (tick) { EXPECT_EQ(tick->isChecked(), !c.untick); }
    const QString press = c.press;
    if (press == "Enter")
      QTest::keyClick(d, Qt::Key_Return);
    else if (press == "Escape")
      QTest::keyClick(field, Qt::Key_Escape);
    else
      QTest::mouseClick(button(d, press), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return task.isReady(); }));
    bool cancelled = !c.cancelled;
    auto read = [&]() -> QCoro::Task<> { cancelled = co_await task; };
    bridge_test::run(read());
    EXPECT_EQ(cancelled, c.cancelled);
    EXPECT_EQ(server.bodies(), c.bodies);
    if (!c.bodies.empty()) {
      EXPECT_EQ(server.auth(), "Bearer tok");
      EXPECT_EQ(server.type(), "application/json");
      EXPECT_TRUE(logged(logLines, "Successfully updated audit note for GUID: g-1"));
    }
    EXPECT_EQ(actions(), c.calls);
  }
}

TEST_F(SessionDialogs, EndOfConnectionNoteWaitsAtMostSixSeconds) {
  AuditServer server(true);
  allowNote();
  core::setStoredOption(core::Store::Local, "enable-ui-http-on-core", "N");
  core::setStoredOption(core::Store::Global, "api-server", server.url());
  auto task = showConnEndAuditDialogCloseCanceled(*ffi);
  auto* d = only();
  ASSERT_NE(d, nullptr);
  d->findChild<NoteTextField*>("noteField")->setPlainText("slow");
  QTest::mouseClick(button(d, "OK"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return server.bodies().size() == 1; }));
  // While submitting: the buttons are disabled, a second Enter sends nothing more.
  EXPECT_FALSE(button(d, "OK")->isEnabled());
  EXPECT_FALSE(button(d, "Cancel")->isEnabled());
  EXPECT_TRUE(d->findChild<QProgressBar*>("noteProgress")->isVisible());
  screenshot(window, "conn_end_note_submitting");
  QTest::keyClick(d, Qt::Key_Return);
  clock->advance(kAuditNoteWaitMs - 1);
  QApplication::processEvents();
  EXPECT_FALSE(task.isReady());
  clock->advance(1);
  ASSERT_TRUE(waitUntil([&] { return task.isReady(); }));
  EXPECT_TRUE(logged(logLines, "updateAuditNoteByGuid timeout after 6s"));
  bool cancelled = true;
  auto read = [&]() -> QCoro::Task<> { cancelled = co_await task; };
  bridge_test::run(read());
  EXPECT_FALSE(cancelled);
  EXPECT_TRUE(dm->tags().empty());
  // The late reply is only logged.
  server.release();
  EXPECT_TRUE(waitUntil([&] { return logged(logLines, "Successfully updated audit note for GUID: g-1"); }));
  EXPECT_EQ(server.bodies().size(), 1u);
  EXPECT_TRUE(logged(logLines, "Updating audit note for GUID: g-1, note: slow"));
}

// The API server answers the note with 404 (it has no audit route), on the
// core's route and on the UI's own client: the failure is logged with its
// status and the dialog closes as soon as the answer is in, well before its
// 6 s limit.
TEST_F(SessionDialogs, EndOfConnectionNoteRefusedIsLoggedAndClosesAtOnce) {
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct" : "through the core");
    qexa_test::HttpServer server;  // no routes: every request gets 404
    server.start();
    logLines.clear();
    allowNote();
    if (direct) core::setStoredOption(core::Store::Local, "enable-ui-http-on-core", "N");
    core::setStoredOption(core::Store::Global, "api-server", server.url());
    auto task = showConnEndAuditDialogCloseCanceled(*ffi);
    auto* d = only();
    ASSERT_NE(d, nullptr);
    d->findChild<NoteTextField*>("noteField")->setPlainText("refused");
    QTest::mouseClick(button(d, "OK"), Qt::LeftButton);
    // The core's outcome is polled every 100 ms of the clock, which stops
    // short of the limit.
    int64_t advanced = 0;
    ASSERT_TRUE(waitUntil([&] {
      if (advanced + http::kCorePollMs < kAuditNoteWaitMs) {
        clock->advance(http::kCorePollMs);
        advanced += http::kCorePollMs;
      }
      return task.isReady();
    })) << logLines.join("\n").toStdString();
    EXPECT_TRUE(logContains("Failed to update audit note. Status: 404, Body: ")) << logLines.join("\n").toStdString();
    EXPECT_FALSE(logged(logLines, "updateAuditNoteByGuid timeout after 6s"));
    EXPECT_TRUE(dm->tags().empty());
    core::reset();
  }
}

// A window that goes while a session dialog's task waits (for the user's
// answer, or for the note's upload) ends that task: its frame and what it
// holds are freed and nothing after the wait runs.
struct GoneWhile {
  const char* name;
  std::function<QCoro::Task<bool>(FFI&)> start;
  bool submitNote;
};
class SessionDialogGone : public SessionDialogs, public testing::WithParamInterface<GoneWhile> {};

TEST_P(SessionDialogGone, EndsTheTaskWithNothingLeft) {
  allowNote();
  core::scriptAsync("main_get_api_server", {});  // the upload never gets its server
  auto frames = std::make_shared<int>(0);
  bool ranOn = false;
  auto held = [](QCoro::Task<bool> inner, std::shared_ptr<int>, bool& ranOn) -> QCoro::Task<> {
    co_await std::move(inner);
    ranOn = true;
  };
  held(GetParam().start(*ffi), frames, ranOn);  // detached, as a menu starts it
  QWidget* d = only();
  ASSERT_NE(d, nullptr);
  if (GetParam().submitNote) {
    d->findChild<NoteTextField*>("noteField")->setPlainText("late");
    QTest::mouseClick(button(d, "OK"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return core::journalOf("main_get_api_server").size() == 1; }));
  }
  EXPECT_EQ(frames.use_count(), 2);  // still waiting
  dm = nullptr;
  ffi.reset();
  engine.reset();  // the window goes
  EXPECT_EQ(frames.use_count(), 1);
  EXPECT_FALSE(ranOn);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, SessionDialogGone,
    testing::Values(GoneWhile{"TheRestartQuestionIsOpen", [](FFI& f) { return showRestartRemoteDevice(f); }, false},
                    GoneWhile{"TheNoteWaitsForItsUpload",
                              [](FFI& f) { return showConnEndAuditDialogCloseCanceled(f); }, true}),
    [](const testing::TestParamInfo<GoneWhile>& info) { return std::string(info.param.name); });

// The engine goes while the note's upload waits, for the API server's answer
// (the direct route, its server holding the answer) or for the core's reply:
// the upload ends with the engine, and nothing of it stays to run or log.
class NoteUploadGone : public SessionDialogs, public testing::WithParamInterface<bool> {};

TEST_P(NoteUploadGone, EndsWithTheEngine) {
  const bool direct = GetParam();
  {
    AuditServer server(true);
    if (direct) {
      core::setStoredOption(core::Store::Local, "enable-ui-http-on-core", "N");
      core::setStoredOption(core::Store::Global, "api-server", server.url());
    } else {
      core::scriptAsync("main_get_api_server", {});  // never answered
    }
    std::weak_ptr<http::HttpService> service = engine->ui().httpService();
    auto frames = std::make_shared<int>(0);
    bool ranOn = false;
    auto held = [](QCoro::Task<> inner, std::shared_ptr<int>, bool& ranOn) -> QCoro::Task<> {
      co_await std::move(inner);
      ranOn = true;
    };
    held(updateAuditNoteByGuid(*ffi, "g-1", "late"), frames, ranOn);  // detached, as the dialog starts it
    ASSERT_TRUE(waitUntil([&] {
      return direct ? server.bodies().size() == 1 : core::journalOf("main_get_api_server").size() == 1;
    }));
    EXPECT_EQ(frames.use_count(), 2);
    const auto noteLines = [&] { return logLines.filter("audit note").size(); };
    const auto lines = noteLines();
    dm = nullptr;
    ffi.reset();
    engine.reset();  // the window goes
    EXPECT_EQ(frames.use_count(), 1);
    EXPECT_TRUE(service.expired());
    EXPECT_FALSE(ranOn);
    EXPECT_EQ(noteLines(), lines);
  }
}

INSTANTIATE_TEST_SUITE_P(Waits, NoteUploadGone, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "TheApiServerHoldsItsAnswer" : "TheCoreNeverGivesTheServer");
});

TEST_F(SessionDialogs, EndOfConnectionNoteAfterARelayHint) {
  struct Case {
    const char* type;
    const char* press;
    std::vector<QString> row;
    std::optional<bool> forceRelay;
    bool cancelled;
  } cases[] = {
      {"relay-hint2", "Connect via relay", {"OK", "Retry", "Connect via relay"}, true, true},
      {"relay-hint2", "Retry", {"OK", "Retry", "Connect via relay"}, false, true},
      {"relay-hint", "OK", {"OK", "Retry"}, std::nullopt, false},
      {"error", "Escape", {"OK"}, std::nullopt, true},
      {"error", "dismissed", {"OK"}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.press);
    core::reset();
    allowNote();
    core::scriptSync("will_session_close_close_session", core::boolean(false));  // not asked without the close
    auto task =
        showConnEndAuditDialogCloseCanceled(*ffi, QString(c.type), QString("Connection Error"), QString("Try a relay"));
    auto* d = only();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->findChild<QLabel*>("msgboxTitle")->text(), "Connection Error");
    EXPECT_EQ(buttonRow(d), c.row);
    if (std::string(c.type) == "relay-hint2") screenshot(window, "conn_end_note_relay_hint");
    const std::string press = c.press;
    if (press == "Escape")
      QTest::keyClick(d, Qt::Key_Escape);
    else if (press == "dismissed")
      dm->dismissAll();
    else
      QTest::mouseClick(button(d, c.press), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return task.isReady(); }));
    bool cancelled = !c.cancelled;
    auto read = [&]() -> QCoro::Task<> { cancelled = co_await task; };
    bridge_test::run(read());
    EXPECT_EQ(cancelled, c.cancelled);
    const auto reconnects = core::journalOf("session_reconnect");
    if (c.forceRelay) {
      ASSERT_EQ(reconnects.size(), 1u);
      EXPECT_EQ(reconnects[0].args["sessionId"], kSession.toString(QUuid::WithoutBraces).toStdString());
      EXPECT_EQ(reconnects[0].args["forceRelay"], *c.forceRelay);
      // The session's reconnect shows its "Connecting..." over the session's dialogs.
      EXPECT_EQ(dm->tags().size(), 1u);
    } else {
      EXPECT_TRUE(reconnects.empty());
    }
  }
}

TEST_F(SessionDialogs, TabAuditDialogFindsTheSessionOfTheTab) {
  allowNote();
  auto* page = new SessionTestPage(ffi);
  auto* plain = new QWidget;
  DesktopTabController controller(DesktopTabType::remoteScreen);
  TabInfo a;
  a.key = kPeer;
  a.page = page;
  TabInfo b;
  b.key = "plain";
  b.page = plain;
  controller.add(a);
  controller.add(b);
  QStringList lines;
  auto sink = [&](const QString& l) { lines << l; };

  struct Miss {
    QString key;
    QString line;
  } misses[] = {{"nobody", "Failed to show audit dialog: no tab of nobody"},
                {"plain", "Failed to show audit dialog: the page of plain has no session"}};
  for (const auto& m : misses) {
    auto t = desktopTryShowTabAuditDialogCloseCancelled(m.key, controller, sink);
    ASSERT_TRUE(t.isReady());
    bool r = true;
    auto read = [&]() -> QCoro::Task<> { r = co_await t; };
    bridge_test::run(read());
    EXPECT_FALSE(r);
    EXPECT_EQ(lines.back(), m.line);
  }
  EXPECT_TRUE(dm->tags().empty());

  auto t = desktopTryShowTabAuditDialogCloseCancelled(kPeer, controller, sink);
  auto* d = only();
  ASSERT_NE(d, nullptr);
  QTest::keyClick(d, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return t.isReady(); }));
  bool r = false;
  auto read = [&]() -> QCoro::Task<> { r = co_await t; };
  bridge_test::run(read());
  EXPECT_TRUE(r);
  delete page;
  delete plain;
}

TEST(ImageQuality, WhichControlsAPeerGets) {
  struct Case {
    bool publicServer;
    std::optional<bool> direct;
    int64_t cmp120, cmp122;
    bool hideFps, hideExtended;
  } cases[] = {
      {true, false, 1, 1, true, true},                // public server over a relay
      {true, std::nullopt, 1, 1, true, true},         // not known to be direct
      {true, true, 1, 1, false, false},               // public but direct
      {false, false, 1, 1, false, false},             // own server
      {false, std::nullopt, 0, -1, false, true},      // 1.2.0 or later, below 1.2.2
      {false, true, -1, -1, true, true},              // below 1.2.0
  };
  for (const auto& c : cases) {
    auto v = imageQualityVisibility(c.publicServer, c.direct, c.cmp120, c.cmp122);
    EXPECT_EQ(v.hideFps, c.hideFps) << c.publicServer << " " << c.cmp120;
    EXPECT_EQ(v.hideExtendedQuality, c.hideExtended) << c.publicServer << " " << c.cmp122;
  }
}

TEST_F(SessionDialogs, ImageQualityOnThePublicServerOverARelay) {
  // A stored 150 is outside the range of 10 to 100 and opens as 50.
  core::setStoredOption(core::Store::UserDefault, "custom_image_quality", "150");
  ffi->ffiModel->pi.version = "1.2.1";
  ffi->ffiModel->direct = false;
  auto task = customImageQualityDialog(*ffi);
  ASSERT_TRUE(waitUntil([&] { return task.isReady(); }));
  auto* d = only();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->findChild<QLabel*>("msgBoxCommonTitle")->text(), "Custom Image Quality");
  auto* controls = dynamic_cast<ImageQualityControls*>(d->findChild<QWidget*>("imageQualityControls"));
  ASSERT_NE(controls, nullptr);
  EXPECT_EQ(controls->qualitySlider()->maximum(), 100);
  EXPECT_EQ(controls->qualitySlider()->value(), 50);
  EXPECT_EQ(controls->fpsSlider(), nullptr);
  screenshot(window, "custom_image_quality_public");
  // Enter does nothing; Close sends the start quality once and no frame rate.
  QTest::keyClick(d, Qt::Key_Return);
  EXPECT_EQ(dm->tags().size(), 1u);
  QTest::mouseClick(button(d, "Close"), Qt::LeftButton);
  EXPECT_TRUE(dm->tags().empty());
  EXPECT_EQ(actions(), std::vector<std::string>{R"(session_set_custom_image_quality {"value":50})"});
  EXPECT_TRUE(logged(logLines, "setCustomValues quality:null, fps:null"));
}

TEST_F(SessionDialogs, ImageQualityChangesSendAConsistentPairOnce) {
  core::setStoredOption(core::Store::Global, "custom-rendezvous-server", "127.0.0.1");
  core::setStoredOption(core::Store::UserDefault, "custom_image_quality", "150");
  core::setStoredOption(core::Store::UserDefault, "custom-fps", "150");  // outside 5..120: 30
  ffi->ffiModel->direct = true;
  ffi->ffiModel->pi.version = "1.3.0";  // new enough for the frame rate and the extended quality
  auto task = customImageQualityDialog(*ffi);
  ASSERT_TRUE(waitUntil([&] { return task.isReady(); }));
  auto* d = only();
  ASSERT_NE(d, nullptr);
  auto* controls = dynamic_cast<ImageQualityControls*>(d->findChild<QWidget*>("imageQualityControls"));
  ASSERT_NE(controls, nullptr);
  EXPECT_EQ(controls->qualitySlider()->maximum(), 2000);
  EXPECT_EQ(controls->qualitySlider()->value(), 150);
  ASSERT_NE(controls->fpsSlider(), nullptr);
  EXPECT_EQ(controls->fpsSlider()->value(), 30);
  screenshot(window, "custom_image_quality_full");
  controls->qualitySlider()->setValue(200);
  clock->advance(500);
  controls->qualitySlider()->setValue(300);
  clock->advance(999);
  EXPECT_TRUE(actions().empty());
  clock->advance(1);
  EXPECT_EQ(actions(), (std::vector<std::string>{R"(session_set_custom_image_quality {"value":300})",
                                                 R"(session_set_custom_fps {"fps":30})"}));
  controls->fpsSlider()->setValue(60);
  clock->advance(1000);
  QTest::mouseClick(button(d, "Close"), Qt::LeftButton);
  EXPECT_EQ(actions(), (std::vector<std::string>{R"(session_set_custom_image_quality {"value":300})",
                                                 R"(session_set_custom_fps {"fps":30})",
                                                 R"(session_set_custom_fps {"fps":60})"}));

  // Escape only closes.
  core::reset();
  auto again = customImageQualityDialog(*ffi);
  ASSERT_TRUE(waitUntil([&] { return again.isReady(); }));
  QTest::keyClick(only(), Qt::Key_Escape);
  EXPECT_TRUE(dm->tags().empty());
  EXPECT_TRUE(actions().empty());
}

}  // namespace

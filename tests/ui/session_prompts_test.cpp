// The prompts of a running session on a virtual clock, against the
// stand-in core: the "msgbox" routing with its retry back-off, offline and
// restart rules, the relay hint, "waiting for image", toasts, the login,
// 2FA and elevation dialogs, the quality figures, recording, screenshots,
// print jobs and the audit GUID against a real HTTP server on 127.0.0.1.
// With QEXA_SCREENSHOT_DIR set, the dialogs are written there as PNGs.
#include <algorithm>
#include <atomic>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/scheduler.h"
#include "bridge_test_support.h"
#include "common/session_page_state.h"
#include "common/widgets/dialog.h"
#include "common/widgets/quality_monitor.h"
#include "common/widgets/session_dialogs.h"
#include "common/widgets/session_prompts.h"
#include "models/model.h"
#include "stand_in_core.h"
#include "support/http_server.h"

namespace core = stand_in::core;
using ui::FFI;
using Json = nlohmann::ordered_json;

namespace {

// A null widget is skipped, so a caller can pass the result of a lookup unchecked. The result of
// the save is ignored: a picture that can't be written fails no test.
void screenshot(QWidget* w, const QString& name) {
  const QByteArray dir = qgetenv("QEXA_SCREENSHOT_DIR");
  if (dir.isEmpty() || w == nullptr) return;
  QDir().mkpath(QString::fromUtf8(dir));
  w->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

// The retry flag travels as the text "true" or "false", not as a JSON boolean, and the link is
// always empty. Callers that leave hasRetry out get a box that asks for no retry.
Json box(const std::string& type, const std::string& title, const std::string& text, bool hasRetry = false) {
  return Json{{"name", "msgbox"}, {"type", type},   {"title", title},
              {"text", text},     {"link", ""},     {"hasRetry", hasRetry ? "true" : "false"}};
}

// Two displays side by side: the second starts at x 1920, where the first one's width ends. The
// display list is dumped to a string inside the event, and features and platform_additions are
// JSON held as text too, so each needs a parse of its own.
Json peerInfo() {
  Json displays = Json::array();
  displays.push_back({{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"cursor_embedded", 0}});
  displays.push_back({{"x", 1920}, {"y", 0}, {"width", 1280}, {"height", 1024}, {"cursor_embedded", 0}});
  return Json{{"name", "peer_info"},       {"version", "1.4.0"},     {"username", "u"},
              {"hostname", "h"},           {"platform", "Linux"},    {"sas_enabled", "false"},
              {"current_display", "0"},    {"displays", displays.dump()}, {"features", R"({"privacy_mode":false})"},
              {"platform_additions", "{}"}};
}

// The window's virtual clock, counting what is scheduled on it; the count
// can be read from any thread (a test server notes it as a request comes in).
class CountingClock final : public ui::Scheduler {
 public:
  // The count goes up before the timer is made and only ever grows, since cancelling takes nothing
  // back. That lets a reader compare two readings and know that something was scheduled in
  // between. Only the counter is atomic; the clock behind it has no lock here.
  ui::TimerId after(int64_t ms, std::function<void()> fn) override {
    ++_scheduled;
    return _clock.after(ms, std::move(fn));
  }
  void cancel(ui::TimerId id) override { _clock.cancel(id); }
  int64_t nowMs() const override { return _clock.nowMs(); }
  ui::VirtualScheduler& clock() { return _clock; }
  uint64_t scheduled() const { return _scheduled.load(); }

 private:
  ui::VirtualScheduler _clock;
  std::atomic<uint64_t> _scheduled{0};
};

// Each test gets its own engine, a started session for peer "123" and a clock that moves only when
// told to. Tests hand events to the session's model, then read the effect from the core's journal
// of calls, the dialog manager's tags and the widgets themselves.
class Prompts : public ::testing::Test {
 protected:
  // The order matters: the core is reset before anything is scripted, the clock is in place before
  // the engine starts so that the start already runs on it, and the peer's shared states exist
  // before the session starts.
  void SetUp() override {
    core::reset();
    // The peer answers with no messages, so a test starts without peer information and gets it
    // only by dispatching peerInfo(). The offline rule depends on that difference.
    core::scriptPeer([](const std::string&, const std::vector<int32_t>&) { return std::vector<core::Msg>{}; });
    engine = std::make_unique<ui::AppEngine>(host, QStringList{}, ui::bridge::processSymbolLookup(),
                                          [this](const std::string& line) {
                                            // Both lists grow together, so one index gives a line
                                            // and its time. Lines logged while there is no clock,
                                            // before it is made or after TearDown drops it, get
                                            // the time 0.
                                            logs.push_back(line);
                                            logTimes.push_back(clock ? clock->nowMs() : 0);
                                          });
    auto c = std::make_unique<CountingClock>();
    // Both raw pointers are taken before the move hands the clock to the engine. They stay good
    // only as long as the engine keeps that clock.
    counted = c.get();
    clock = &c->clock();
    engine->setScheduler(std::move(c));
    auto started = engine->start();
    ASSERT_TRUE(wait([&] { return started.isReady(); }));
    engine->window()->resize(1000, 700);
    ffi = FFI::create(*engine);
    ui::common::initSharedStates(engine->registry(), "123");
    ui::FfiStartArgs args;
    args.id = "123";
    ffi->start(args);
  }
  void TearDown() override {
    // Closing comes first because run() goes through wait(), which uses the clock pointer and
    // needs a live engine behind it. The session is then let go before the engine it was created
    // on.
    if (ffi && ffi->started() && !ffi->closed) run(ffi->close());
    ffi.reset();
    clock = nullptr;  // the engine ends its clock first when it goes, and logs after that
    counted = nullptr;
    engine.reset();
    core::reset();
  }

  // The timeout is in real milliseconds, while advance(0) runs only what is already due on the
  // virtual clock. Steps with no delay therefore make progress here, but a timer of even 1 ms
  // never fires until a test moves the time.
  bool wait(const std::function<bool()>& pred, int timeoutMs = bridge_test::kEventWaitMs) {
    return bridge_test::waitUntil([&] {
      clock->advance(0);
      return pred();
    }, timeoutMs);
  }
  bool run(const QCoro::Task<>& task) { return wait([&] { return task.isReady(); }); }
  // This bypasses the core's event stream and returns once the handling task has finished.
  // Something the handler starts without awaiting may still be on its way, which is why some tests
  // wait for their dialog afterwards.
  void dispatch(const Json& evt) { ASSERT_TRUE(run(ffi->ffiModel->dispatch(evt, ffi->sessionId, "123"))); }
  // Moves the clock and lets queued replies of the core arrive.
  void advance(int64_t ms) {
    // Timers that fire here may call the core, and its replies come back through the event loop,
    // so a check made straight after the move could be too early without the settling.
    clock->advance(ms);
    settle();
  }
  // The core's queue is emptied first, then 20 ms of real time let the event loop deliver the
  // replies, and advance(0) runs the steps those replies scheduled without delay. The virtual time
  // stays where it is.
  void settle() {
    core::flush();
    QTest::qWait(20);
    clock->advance(0);
  }
  // Counts from the last core reset, not from the last check, so the expected numbers add up as a
  // test goes on.
  size_t calls(const std::string& call) { return core::journalOf(call).size(); }
  QString sid() const { return ffi->sessionId.toString(QUuid::WithoutBraces); }
  ui::common::OverlayDialogManager& dm() { return ffi->dialogManager(); }
  // Null means either no dialog or more than one, so asserting on the result also checks that
  // prompts have not piled up.
  QWidget* only() {
    auto tags = dm().tags();
    return tags.size() == 1 ? dm().dialogWidget(tags.front()) : nullptr;
  }
  // The texts of a dialog's buttons, left to right.
  static QStringList buttons(QWidget* dialog) {
    QStringList out;
    if (!dialog) return out;
    auto* row = dialog->findChild<QWidget*>("dialogActions");
    if (!row) return out;
    // The order is read from the layout, because that is what the user sees from left to right.
    // Spacers and widgets that are not push buttons fail the cast and are left out.
    for (int i = 0; i < row->layout()->count(); ++i)
      if (auto* b = qobject_cast<QPushButton*>(row->layout()->itemAt(i)->widget())) out << b->text();
    return out;
  }
  static QPushButton* button(QWidget* dialog, const QString& text) {
    if (!dialog) return nullptr;
    // The text must match in full, countdown included: "Reconnect (1s)" is found only while one
    // second is shown. Without a match the result is null.
    for (auto* b : dialog->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  static QString bodyText(QWidget* dialog) {
    auto* l = dialog ? dialog->findChild<QLabel*>("msgboxText") : nullptr;
    return l ? l->text() : QString();
  }
  static void key(QWidget* dialog, Qt::Key k) { QTest::keyClick(dialog, k); }
  // Callers note logs.size() before the step they test and pass it here, so lines from the
  // engine's start or an earlier step can't satisfy a check.
  QStringList loggedFrom(size_t at) const {
    QStringList out;
    for (size_t i = at; i < logs.size(); ++i) out << QString::fromStdString(logs[i]);
    return out;
  }

  // Members go in reverse order of declaration, so the host and both log lists outlive the engine,
  // which was given the host and a callback that writes to those lists.
  bridge_test::FakeHost host;
  std::vector<std::string> logs;
  std::vector<int64_t> logTimes;
  std::unique_ptr<ui::AppEngine> engine;
  ui::VirtualScheduler* clock = nullptr;
  CountingClock* counted = nullptr;  // the engine owns it
  std::shared_ptr<FFI> ffi;
};

TEST_F(Prompts, RetryBoxesBackOffOneTwoFourSecondsAndABoxWithoutRetryResets) {
  size_t reconnects = 0;
  // Each retry box doubles the wait for the next one: the boxes show 1, 2 and 4 seconds, and after
  // the third the stored value is 8. The reconnect that fires in between does not reset it.
  for (int wait : {1, 2, 4}) {
    dispatch(box("error", "Connection Error", "Connection reset", true));
    QWidget* d = only();
    ASSERT_TRUE(d);
    EXPECT_TRUE(buttons(d).contains(QString("Reconnect (%1s)").arg(wait))) << buttons(d).join(",").toStdString();
    if (wait == 1) screenshot(d, "prompts-retry-box");
    // One millisecond short of the wait. For the 4 second box that is 3999 ms, so the label has
    // counted down to its last second but no call has gone out; the next millisecond sends it.
    advance(wait * 1000 - 1);
    EXPECT_TRUE(buttons(only()).contains("Reconnect (1s)")) << "counting down from " << wait;
    EXPECT_EQ(calls("session_reconnect"), reconnects);
    advance(1);
    EXPECT_EQ(calls("session_reconnect"), ++reconnects) << "after " << wait << " s";
    EXPECT_EQ(core::journalOf("session_reconnect").back().args["forceRelay"], false);
  }
  EXPECT_EQ(ffi->ffiModel->reconnectTimeout, 8);
  // The same kind of box without the retry flag puts the wait back to 1 second and leaves no timer
  // running, so a later run of retries starts from the beginning.
  dispatch(box("error", "Connection Error", "Refused"));
  EXPECT_EQ(ffi->ffiModel->reconnectTimeout, 1);
  EXPECT_FALSE(ffi->ffiModel->reconnectTimer.active());
}

TEST_F(Prompts, PressingReconnectCancelsThePendingRetry) {
  dispatch(box("error", "Connection Error", "Connection reset", true));
  auto* reconnect = button(only(), "Reconnect (1s)");
  ASSERT_TRUE(reconnect);
  reconnect->click();
  EXPECT_EQ(calls("session_reconnect"), 1u);
  // The retry was due after 1000 ms, so ten seconds would be ample for a second call if the timer
  // had outlived the click.
  advance(10000);
  EXPECT_EQ(calls("session_reconnect"), 1u);  // the timer went with the press
}

TEST_F(Prompts, BackOffSaturatesBelowTheTimersRange) {
  // Starting one below the limit makes the next doubling overshoot, so the value has to be clamped
  // to the limit. The second box starts at the limit and must stay there.
  ffi->ffiModel->reconnectTimeout = ui::FfiModel::kMaxReconnectTimeoutS - 1;
  dispatch(box("error", "Connection Error", "x", true));
  EXPECT_EQ(ffi->ffiModel->reconnectTimeout, ui::FfiModel::kMaxReconnectTimeoutS);
  dispatch(box("error", "Connection Error", "x", true));
  EXPECT_EQ(ffi->ffiModel->reconnectTimeout, ui::FfiModel::kMaxReconnectTimeoutS);
  // The product is worked out in 64 bits so that the check itself can't overflow. It requires the
  // longest wait, turned into milliseconds, to fit a signed 32-bit number.
  EXPECT_LE(int64_t{ui::FfiModel::kMaxReconnectTimeoutS} * 1000, int64_t{INT32_MAX});
}

TEST_F(Prompts, OfflinePeerIsRetriedFor30SecondsOnlyAfterPeerInfo) {
  // The retry flag is false here, so the retries seen below come from the offline text together
  // with known peer information, not from the event asking for them.
  const Json offline = box("error", "Connection Error", "Remote desktop is offline");
  dispatch(offline);
  EXPECT_FALSE(ffi->ffiModel->reconnectTimer.active()) << "no peer info yet: a plain error box";
  dispatch(peerInfo());
  dispatch(offline);
  EXPECT_TRUE(ffi->ffiModel->reconnectTimer.active());
  // The run of retries is measured from the first offline box after the peer information. At 29999
  // ms it counts as 29 whole seconds and goes on; at 30000 ms it reaches 30, the timer stops and
  // offlineSince is cleared, so the box after that begins a new run.
  advance(29999);
  dispatch(offline);
  EXPECT_TRUE(ffi->ffiModel->reconnectTimer.active()) << "29 whole seconds";
  advance(1);
  dispatch(offline);
  EXPECT_FALSE(ffi->ffiModel->reconnectTimer.active()) << "30 whole seconds";
  EXPECT_FALSE(ffi->ffiModel->offlineSince.has_value());
  dispatch(offline);
  EXPECT_TRUE(ffi->ffiModel->reconnectTimer.active()) << "a new run of retries";
}

TEST_F(Prompts, RestartReconnectsSilentlyAndShowsConnectingOnlyAfterFiveSeconds) {
  dispatch(box("restarting", "Restarting remote device", "restarting_tip"));
  EXPECT_EQ(calls("session_reconnect"), 1u);
  EXPECT_TRUE(dm().tags().empty());
  // Still at the same virtual time as the first event. The follow-up from that first event stays
  // in place: it fires at 5000 ms and brings the second reconnect along with the progress dialog.
  dispatch(box("restarting", "Restarting remote device", "restarting_tip"));
  EXPECT_EQ(calls("session_reconnect"), 1u) << "a second restart within 5 s is ignored";
  advance(4999);
  EXPECT_EQ(calls("session_reconnect"), 1u);
  advance(1);
  EXPECT_EQ(calls("session_reconnect"), 2u);
  ASSERT_TRUE(only());
  EXPECT_TRUE(only()->findChild<QProgressBar*>()) << "Connecting...";

  // Recovered within 5 s: nothing is shown.
  dm().dismissAll();
  // The earlier 5 seconds are over, so this restart counts and makes the third reconnect. The
  // connection_ready event then drops its follow-up, and 6000 ms later there is neither a fourth
  // call nor a dialog.
  dispatch(box("restarting", "Restarting remote device", "restarting_tip"));
  dispatch(Json{{"name", "connection_ready"}, {"secure", "true"}, {"direct", "true"}, {"stream_type", "tcp"}});
  advance(6000);
  EXPECT_EQ(calls("session_reconnect"), 3u);
  EXPECT_TRUE(dm().tags().empty());

  // The restart makes the fourth reconnect and restarting-show the fifth. No sixth comes within
  // 6000 ms, so restarting-show also ends the follow-up that was due at 5000 ms.
  dispatch(box("restarting", "Restarting remote device", "restarting_tip"));
  dispatch(box("restarting-show", "", ""));
  EXPECT_EQ(calls("session_reconnect"), 5u) << "restarting-show reconnects at once";
  advance(6000);
  EXPECT_EQ(calls("session_reconnect"), 5u);
}

TEST_F(Prompts, RelayHintButtonOrderAndTip) {
  struct Case {
    std::string type, text;
    QStringList buttons;
    bool tip;
  } cases[] = {
      {"relay-hint", "Failed to connect", {"Close", "Connect via relay", "Retry"}, true},
      {"relay-hint2", "Failed to connect", {"Close", "Retry", "Connect via relay"}, true},
      {"relay-hint", "os error 10054", {"Close", "Connect via relay", "Retry"}, false},
      {"relay-hint2", "Connection reset (os error 104)", {"Close", "Retry", "Connect via relay"}, false},
  };
  // The type decides the order of the buttons and the text decides the tip: both texts that name
  // an os error go without it. Dismissing at the start of each pass, not at the end, leaves the
  // last relay-hint2 dialog open for the click below.
  for (const auto& c : cases) {
    dm().dismissAll();
    dispatch(box(c.type, "Connection Error", c.text));
    QWidget* d = dm().dialogWidget(sid() + "-" + QString::fromStdString(c.type));
    ASSERT_TRUE(d) << c.type;
    EXPECT_EQ(buttons(d), c.buttons) << c.type;
    EXPECT_EQ(bodyText(d).contains("relay_hint_tip"), c.tip) << c.text;
    if (c.tip) screenshot(d, QString("prompts-%1").arg(QString::fromStdString(c.type)));
  }
  // The loop's dialogs may not be assumed to have made no calls, so the checks below count from
  // here.
  const size_t before = calls("session_reconnect");
  button(dm().dialogWidget(sid() + "-relay-hint2"), "Connect via relay")->click();
  ASSERT_EQ(calls("session_reconnect"), before + 1);
  EXPECT_EQ(core::journalOf("session_reconnect").back().args["forceRelay"], true);
  // Enter does nothing in the hint.
  dm().dismissAll();
  dispatch(box("relay-hint", "Connection Error", "x"));
  key(only(), Qt::Key_Return);
  EXPECT_EQ(calls("session_reconnect"), before + 1);
  EXPECT_EQ(dm().tags().size(), 1u);
}

TEST_F(Prompts, WaitingForImageSendsAnEmptyOsPasswordUnlessTheRenderSwitched) {
  const Json waiting = box("success", "Successful", "Connected, waiting for image...");
  dispatch(waiting);
  ASSERT_TRUE(dm().isOpen(sid() + "-waiting-for-image"));
  EXPECT_EQ(calls("session_on_waiting_for_image_dialog_show"), 1u);
  screenshot(only(), "prompts-waiting-for-image");
  // The empty password is due 1500 ms after the box opens: nothing at 1499 ms, one call a
  // millisecond later.
  advance(1499);
  EXPECT_EQ(calls("session_input_os_password"), 0u);
  advance(1);
  ASSERT_EQ(calls("session_input_os_password"), 1u);
  EXPECT_EQ(core::journalOf("session_input_os_password")[0].args["value"], "");

  dispatch(Json{{"name", "use_texture_render"}, {"v", "Y"}});  // the frame path switched
  // Longer than the 1500 ms delay, so a second empty password would have been sent by now if one
  // were still due.
  advance(2000);
  EXPECT_EQ(calls("session_input_os_password"), 1u);

  // With the flag off, the same event must open nothing: a late "waiting" box would otherwise
  // cover a picture that is already there.
  ffi->ffiModel->waitForFirstImage.set(false);  // a frame arrived
  dm().dismissAll();
  dispatch(waiting);
  EXPECT_TRUE(dm().tags().empty());
}

TEST_F(Prompts, PrivacyBoxWaitsThreeSecondsAndCancelMsgboxClosesByTag) {
  // The three second delay belongs to this box, not to all boxes of the custom-nocancel family:
  // the stream test near the end opens a "Prompt" box without moving the clock.
  dispatch(box("custom-nocancel", "Privacy mode", "Failed"));
  EXPECT_TRUE(dm().tags().empty());
  advance(2999);
  EXPECT_TRUE(dm().tags().empty());
  advance(1);
  ASSERT_EQ(dm().tags().size(), 1u);
  dispatch(Json{{"name", "cancel_msgbox"}, {"tag", "nothing-like-it"}});
  EXPECT_EQ(dm().tags().size(), 1u);
  const QString tag = dm().tags().front();
  // The event names the tag without the session. The dialog's own tag is the session id, a dash
  // and that name, so the id's length plus one is cut off the front. A tag that matches nothing
  // closes nothing.
  dispatch(Json{{"name", "cancel_msgbox"}, {"tag", tag.mid(sid().size() + 1).toStdString()}});
  EXPECT_TRUE(dm().tags().empty());
}

TEST_F(Prompts, ToastsLastTheirDurationOneAtATimeRedForErrors) {
  // Toasts are looked up by object name under the window, not through the dialog manager, since
  // they are not among its tags.
  auto shown = [&] { return engine->window()->findChildren<QLabel*>("toast"); };
  dispatch(Json{{"name", "toast"}, {"text", "Saved"}});
  settle();
  ASSERT_EQ(shown().size(), 1);
  EXPECT_EQ(shown()[0]->property("toastKind"), "info");
  // The kind only has to contain "error" to count as one here: "warn-error" gives the error look,
  // while a toast without a type gives "info". Its 5000 ms start at this event, because settle()
  // does not move the clock.
  dispatch(Json{{"name", "toast"}, {"type", "warn-error"}, {"text", "Broken"}, {"dur_msec", 5000}});
  settle();
  ASSERT_EQ(shown().size(), 1) << "a new toast replaces the open one";
  EXPECT_EQ(shown()[0]->text(), "Broken");
  EXPECT_EQ(shown()[0]->property("toastKind"), "error");
  screenshot(engine->window(), "prompts-error-toast");
  advance(4999);
  EXPECT_EQ(shown().size(), 1);
  advance(1);
  EXPECT_TRUE(shown().empty());
  dispatch(Json{{"name", "toast"}, {"text", "Two seconds"}});
  advance(1999);
  EXPECT_EQ(shown().size(), 1);
  advance(1);
  EXPECT_TRUE(shown().empty()) << "2 s without dur_msec";
}

TEST_F(Prompts, PasswordDialogRefusesAnEmptyPasswordAndLogsInWithTheTrimmedOne) {
  dispatch(box("input-password", "Password Required", ""));
  // The dialog may open after the event's task has finished, so its presence is awaited and not
  // asserted at once.
  ASSERT_TRUE(wait([&] { return only() != nullptr; }));
  QWidget* d = only();
  screenshot(d, "prompts-password");
  // The named widget is a wrapper around the line edit, hence the search in two steps.
  auto* field = d->findChild<QWidget*>("accessPassword")->findChild<QLineEdit*>();
  // Three spaces trim to nothing, so OK must neither log in nor close the dialog. Further down "
  // secret " is sent as "secret", and the progress dialog has taken the place of this one.
  field->setText("   ");
  button(d, "OK")->click();
  EXPECT_EQ(calls("session_login"), 0u);
  EXPECT_EQ(only(), d) << "the dialog stays open";
  field->setText(" secret ");
  d->findChild<QCheckBox*>("rememberPassword")->setChecked(true);
  key(d, Qt::Key_Return);
  settle();
  ASSERT_EQ(calls("session_login"), 1u);
  const auto login = core::journalOf("session_login")[0].args;
  EXPECT_EQ(login["password"], "secret");
  EXPECT_EQ(login["osUsername"], "");
  EXPECT_EQ(login["remember"], true);
  ASSERT_TRUE(only());
  EXPECT_TRUE(only()->findChild<QProgressBar*>()) << "Logging in...";
}

TEST_F(Prompts, OsLoginRefusesAnEmptyUserNameAndWaitsForApprovalWhenAsked) {
  // This type asks for the operating system's account alone, so there is no access password field.
  // After the login its next dialog is a box with only Cancel, where the plain password login
  // shows progress.
  dispatch(box("terminal-admin-login-request-approval", "", ""));
  ASSERT_TRUE(wait([&] { return only() != nullptr; }));
  QWidget* d = only();
  EXPECT_FALSE(d->findChild<QWidget*>("accessPassword"));
  auto* user = d->findChild<QWidget*>("osUsername")->findChild<QLineEdit*>();
  auto* error = d->findChild<QLabel*>("usernameError");
  user->setText("   ");
  button(d, "OK")->click();
  EXPECT_EQ(error->text(), "Empty Username");
  EXPECT_FALSE(error->isHidden());
  screenshot(d, "prompts-os-login");
  // Typing clears the error at once, before OK is pressed again. The leading spaces and those
  // around the password are trimmed, so the core gets "a" and "pw".
  user->setText("  a");
  EXPECT_TRUE(error->text().isEmpty());
  d->findChild<QWidget*>("osPassword")->findChild<QLineEdit*>()->setText(" pw ");
  button(d, "OK")->click();
  settle();
  ASSERT_EQ(calls("session_login"), 1u);
  EXPECT_EQ(core::journalOf("session_login")[0].args["osUsername"], "a");
  EXPECT_EQ(core::journalOf("session_login")[0].args["osPassword"], "pw");
  ASSERT_TRUE(only());
  EXPECT_EQ(only()->findChild<QLabel*>("msgboxTitle")->text(), "Prompt");
  EXPECT_EQ(buttons(only()), QStringList{"Cancel"});
}

TEST_F(Prompts, TwoFactorOkWaitsForSixDigitsEnterDoesNotAndTrustFollowsTheCore) {
  // The trust box exists only when the core allows trusted devices. The journal is not reset
  // between passes, so it holds one sent code after the first pass and two after the second.
  for (bool trusted : {false, true}) {
    core::scriptSync("session_get_enable_trusted_devices", core::boolean(trusted));
    dispatch(box("input-2fa", "", ""));
    QWidget* d = only();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->findChild<QCheckBox*>("trustThisDevice") != nullptr, trusted);
    auto* ok = button(d, "OK");
    auto* code = d->findChild<QWidget*>("twoFactorCode")->findChild<QLineEdit*>();
    EXPECT_FALSE(ok->isEnabled());
    code->setText("12345");
    EXPECT_FALSE(ok->isEnabled());
    code->setText("123456");
    EXPECT_TRUE(ok->isEnabled());
    if (trusted) screenshot(d, "prompts-2fa");
    // Going back to four digits shows that the button follows each change and does not stay
    // enabled. Enter then still sends "1234" as it stands.
    code->setText("1234");
    EXPECT_FALSE(ok->isEnabled());
    if (trusted) d->findChild<QCheckBox*>("trustThisDevice")->setChecked(true);
    key(d, Qt::Key_Return);  // Enter is not gated
    settle();
    const auto sent = core::journalOf("session_send2fa");
    ASSERT_EQ(sent.size(), trusted ? 2u : 1u);
    EXPECT_EQ(sent.back().args["code"], "1234");
    EXPECT_EQ(sent.back().args["trustThisDevice"], trusted);
  }
}

TEST_F(Prompts, WrongPasswordRetryOpensThePasswordDialog) {
  dispatch(box("re-input-password", "Wrong Password", "Do you want to enter again?"));
  QWidget* d = only();
  ASSERT_TRUE(d);
  EXPECT_EQ(buttons(d), (QStringList{"Cancel", "Retry"}));
  key(d, Qt::Key_Return);
  ASSERT_TRUE(wait([&] { return only() && only()->findChild<QWidget*>("accessPassword"); }));
}

TEST_F(Prompts, ElevationPromptsDoNotStack) {
  ui::common::showWaitUacDialog(*ffi, "wait-uac");
  ASSERT_TRUE(dm().existing(sid() + "-wait-uac"));
  // The box is dropped, not queued: it shows only when the event comes again after the waiting
  // dialog has been dismissed.
  dispatch(box("on-uac", "Prompt", "uac_tip"));
  EXPECT_FALSE(dm().existing(sid() + "-on-uac")) << "suppressed by the open UAC dialog";
  dm().dismissAll();
  dispatch(box("on-uac", "Prompt", "uac_tip"));
  QWidget* d = dm().dialogWidget(sid() + "-on-uac");
  ASSERT_TRUE(d);
  EXPECT_EQ(buttons(d), (QStringList{"Wait", "Request Elevation"}));
  EXPECT_EQ(bodyText(d), "uac_tip\nrequest_elevation_tip");
  // Enter stands for Request Elevation here, not for Wait, and opens the next dialog in the chain.
  key(d, Qt::Key_Return);
  EXPECT_TRUE(dm().existing(sid() + "-request-elevation"));

  struct Case {
    std::string text;
    QStringList buttons;
  } errors[] = {{"Failed", {"Cancel", "Retry"}}, {"No permission", {"Cancel"}}};
  // The text alone decides whether Retry is offered: "No permission" leaves just Cancel, since
  // asking again would not change the answer.
  for (const auto& c : errors) {
    dm().dismissAll();
    dispatch(box("elevation-error", "Elevation Error", c.text));
    EXPECT_EQ(buttons(dm().dialogWidget(sid() + "-elevation-error")), c.buttons) << c.text;
  }
}

TEST_F(Prompts, WindowsSessionsChooserSendsTheSelectedSidAndAnEmptyListClosesTheConnection) {
  dispatch(Json{{"name", "set_multiple_windows_session"},
                {"windows_sessions", R"([{"sid":"1","name":"<b>console</b>"},{"sid":"7","name":"rdp alice"}])"}});
  QWidget* d = only();
  ASSERT_TRUE(d);
  auto* combo = d->findChild<QComboBox*>("windowsSessions");
  // The session's name comes from the peer, so it must appear letter for letter, its angle
  // brackets included, and not be read as markup.
  EXPECT_EQ(combo->itemText(0), "<b>console</b>");
  combo->setCurrentIndex(1);
  EXPECT_EQ(buttons(d), QStringList{"Connect"});
  button(d, "Connect")->click();
  ASSERT_EQ(calls("session_send_selected_session_id"), 1u);
  EXPECT_EQ(core::journalOf("session_send_selected_session_id")[0].args["sid"], "7");
  EXPECT_TRUE(dm().tags().empty());
  // A list with no entries and text that can't be parsed end the same way: an error box with
  // Close, since there is no session to choose.
  for (const char* list : {"[]", "not json"}) {
    dispatch(Json{{"name", "set_multiple_windows_session"}, {"windows_sessions", list}});
    ASSERT_TRUE(only()) << list;
    EXPECT_EQ(buttons(only()), QStringList{"Close"});
    EXPECT_NE(only()->findChild<QLabel*>("msgboxIcon"), nullptr) << "an error box";
  }
}

// The elevation wait and the session chooser take Enter and Escape as
// every dialog does: Enter does what their button does (the chooser sends
// the chosen session), Escape closes them (the chooser sending nothing).
TEST_F(Prompts, TheElevationWaitAndTheSessionChooserTakeEnterAndEscape) {
  for (Qt::Key k : {Qt::Key_Return, Qt::Key_Escape}) {
    ui::common::showWaitUacDialog(*ffi, "wait-uac");
    QWidget* d = dm().dialogWidget(sid() + "-wait-uac");
    ASSERT_TRUE(d);
    // The key goes to the widget with the focus when there is one, as a real key press would, so a
    // button or field that swallowed it would make the test fail.
    key(d->focusWidget() ? d->focusWidget() : d, k);
    EXPECT_FALSE(dm().existing(sid() + "-wait-uac")) << k;
  }
  const Json sessions{{"name", "set_multiple_windows_session"},
                      {"windows_sessions", R"([{"sid":"1","name":"console"},{"sid":"7","name":"rdp alice"}])"}};
  dispatch(sessions);
  ASSERT_TRUE(only());
  key(only(), Qt::Key_Escape);
  EXPECT_TRUE(dm().tags().empty());
  EXPECT_EQ(calls("session_send_selected_session_id"), 0u);
  dispatch(sessions);
  QWidget* d = only();
  ASSERT_TRUE(d);
  auto* combo = d->findChild<QComboBox*>("windowsSessions");
  combo->setCurrentIndex(1);
  // Sent to the combo box and not to the dialog: Enter has to take effect while the list of
  // sessions has the focus. Row 1 stands for sid "7", which is what must be sent.
  key(combo, Qt::Key_Return);
  ASSERT_EQ(calls("session_send_selected_session_id"), 1u);
  EXPECT_EQ(core::journalOf("session_send_selected_session_id")[0].args["sid"], "7");
  EXPECT_TRUE(dm().tags().empty());
}

TEST_F(Prompts, QualityFiguresFollowTheDisplaysInView) {
  dispatch(peerInfo());
  auto& q = *ffi->qualityMonitorModel;
  struct Case {
    int display;
    std::string fps;
    std::string expected;
  } cases[] = {{-1, R"({"0":30,"1":25})", "30 25"},
               {1, R"({"0":30,"1":25})", "25"},
               {2, R"({"0":30,"1":25})", "25"},  // no entry: kept
               {-1, R"({"1":"12"})", "0 12"}};
  // The cases run in order on one model. Display -1 lists the figure of each of the peer's two
  // displays, and display 1 picks its own. Display 2 has no entry, so "25" stays from the case
  // before. In the last case display 0 is missing and counts as 0, while the text "12" is read as
  // a number.
  for (const auto& c : cases) {
    ffi->ffiModel->pi.currentDisplay = c.display;
    q.updateQualityStatus(Json{{"fps", c.fps}});
    EXPECT_EQ(q.data().fps.value_or("none").toStdString(), c.expected) << c.display << " " << c.fps;
  }
  ffi->ffiModel->pi.currentDisplay = -1;
  // With every frame rate at 0 the delay row reads 0 ms although the event said 12. The received
  // figure is kept: the next event carries no delay, yet with one display at 30 the row reads 12
  // ms again.
  q.updateQualityStatus(Json{{"fps", R"({"0":0,"1":0})"}, {"delay", "12"}, {"speed", "1.2MB/s"}, {"chroma", "420"}});
  auto rows = ui::qualityRows(q.data());
  EXPECT_EQ(rows[2].value, "0ms");
  q.updateQualityStatus(Json{{"fps", R"({"0":30,"1":0})"}, {"speed", ""}});
  rows = ui::qualityRows(q.data());
  EXPECT_EQ(rows[2].value, "12ms");
  EXPECT_EQ(rows[0].value, "1.2MB/s") << "an empty speed keeps the last one";
  // No event in this test has carried a bitrate, so the row shows a dash in its place.
  EXPECT_EQ(rows[3].value, "-kb");
  int notified = 0;
  QObject::connect(&q, &ui::QualityMonitorModel::changed, [&] { ++notified; });
  // The speed in this event is fine and only the fps text is broken. The whole event is refused
  // all the same: no half of it is applied and no change is signalled.
  q.updateQualityStatus(Json{{"speed", "9"}, {"fps", "{not json"}});
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(q.data().speed.value_or(""), "1.2MB/s") << "a malformed event changes nothing";

  // The panel: hidden until the option is on; labels as they are.
  ui::common::QualityMonitor panel(q, engine->window());
  // isVisibleTo() asks whether the panel would show along with the window, so the check does not
  // depend on the window being on screen.
  EXPECT_FALSE(panel.isVisibleTo(engine->window()));
  core::scriptAsync("session_get_toggle_option", {core::replyOk(core::boolean(true))});
  q.checkShowQualityMonitor(ffi->sessionId);
  ASSERT_TRUE(wait([&] { return q.show(); }));
  EXPECT_TRUE(panel.isVisibleTo(engine->window()));
  EXPECT_EQ(panel.findChild<QLabel*>("qualityLabelTarget Bitrate")->text(), "Target Bitrate");
  EXPECT_EQ(panel.findChild<QLabel*>("qualityValueDelay")->text(), "12ms");
  screenshot(&panel, "prompts-quality-monitor");
}

TEST_F(Prompts, RecordingTwiceBeforeTheCoreAnswersAsksToStartTwice) {
  dispatch(peerInfo());
  auto& r = *ffi->recordingModel;
  // Both calls look at the same start flag, which is still false because the core has not reported
  // back, so both ask to start. The flag is no record of what has been asked for.
  auto first = r.toggle();
  auto second = r.toggle();
  ASSERT_TRUE(run(first));
  ASSERT_TRUE(run(second));
  const auto records = core::journalOf("session_record_screen");
  ASSERT_EQ(records.size(), 2u);
  for (const auto& rec : records) EXPECT_EQ(rec.args["start"], true);
  EXPECT_EQ(calls("session_refresh"), 2u) << "fresh frames before each start";
  EXPECT_FALSE(r.start) << "only the core's record_status changes it";
  // Stands for the core's report that recording runs. Only after it does a toggle ask to stop, and
  // stopping needs no refresh, so that count stays at 2.
  r.updateStatus(true);
  ASSERT_TRUE(run(r.toggle()));
  EXPECT_EQ(core::journalOf("session_record_screen").back().args["start"], false);
  EXPECT_EQ(calls("session_refresh"), 2u);
}

// The open save-file dialog of the screenshot.
QFileDialog* openSaveDialog(QWidget* window) {
  // The test opens this dialog more than once, and an earlier one may still be among the window's
  // children. Only the visible one is wanted.
  for (auto* d : window->findChildren<QFileDialog*>("screenshotSaveDialog"))
    if (d->isVisible()) return d;
  return nullptr;
}

TEST_F(Prompts, ScreenshotDialogSavesCopiesOrDiscards) {
  auto saveDialog = [&] { return openSaveDialog(engine->window()); };
  dispatch(Json{{"name", "screenshot"}, {"msg", ""}});
  QWidget* d = dm().dialogWidget(ui::common::kScreenshotTag);
  ASSERT_TRUE(d);
  EXPECT_EQ(buttons(d), (QStringList{"Save as...", "Copy to clipboard", "Cancel"}));
  screenshot(d, "prompts-screenshot");
  key(d, Qt::Key_Return);
  key(d, Qt::Key_Escape);
  EXPECT_TRUE(dm().isOpen(ui::common::kScreenshotTag)) << "Enter and Escape do nothing";
  button(d, "Copy to clipboard")->click();
  ASSERT_EQ(calls("session_handle_screenshot"), 1u);
  // The action text tells the core what to do with the image it holds: "1" copies it, "0:"
  // followed by a path saves it there, and "2" discards it.
  EXPECT_EQ(core::journalOf("session_handle_screenshot")[0].args["action"], "1");
  EXPECT_TRUE(dm().tags().empty());

  // Save as...: the save dialog opens on the next turn; the core refuses the path.
  core::setScreenshotSaveAnswer("Permission denied");
  dispatch(Json{{"name", "screenshot"}});
  button(dm().dialogWidget(ui::common::kScreenshotTag), "Save as...")->click();
  EXPECT_TRUE(dm().tags().empty());
  EXPECT_EQ(engine->window()->findChild<QFileDialog*>("screenshotSaveDialog"), nullptr) << "opens on the next turn";
  QFileDialog* save = nullptr;
  ASSERT_TRUE(wait([&] { return (save = saveDialog()) != nullptr; }));
  const QString suggested = QFileInfo(save->selectedFiles().value(0)).fileName();
  ASSERT_TRUE(suggested.startsWith("screenshot_") && suggested.endsWith(".png")) << suggested.toStdString();
  // The 11 characters of "screenshot_" and the 4 of ".png" are cut away, which leaves the time in
  // whole seconds. Five seconds of slack cover a slow run.
  EXPECT_NEAR(suggested.mid(11).chopped(4).toLongLong(), QDateTime::currentSecsSinceEpoch(), 5);
  const QString path = QDir::temp().filePath("prompts-refused-shot.png");
  // A file left from an earlier run would make the dialog ask about overwriting it, and the test
  // would wait for an answer nobody gives.
  QFile::remove(path);
  save->selectFile(path);
  // QFileDialog's accept() is protected, so it is called by name through the meta-object system.
  QMetaObject::invokeMethod(save, "accept");
  ASSERT_TRUE(wait([&] { return calls("session_handle_screenshot") == 2u && only(); }));
  EXPECT_EQ(core::journalOf("session_handle_screenshot")[1].args["action"], ("0:" + path).toStdString());
  EXPECT_EQ(only()->findChild<QLabel*>("msgboxTitle")->text(), "Take screenshot");
  EXPECT_EQ(bodyText(only()), "Permission denied");

  // A cancelled save dialog discards the image.
  dm().dismissAll();
  dispatch(Json{{"name", "screenshot"}});
  button(dm().dialogWidget(ui::common::kScreenshotTag), "Save as...")->click();
  ASSERT_TRUE(wait([&] { return (save = saveDialog()) != nullptr; }));
  // Closing the file dialog is not the end of it: the core is still told to discard the image.
  save->reject();
  ASSERT_TRUE(wait([&] { return calls("session_handle_screenshot") == 3u; }));
  EXPECT_EQ(core::journalOf("session_handle_screenshot")[2].args["action"], "2");

  // A failed screenshot shows the core's text.
  dispatch(Json{{"name", "screenshot"}, {"msg", "No display"}});
  EXPECT_EQ(bodyText(only()), "No display");
  EXPECT_EQ(buttons(only()), QStringList{"Close"});
}

TEST_F(Prompts, PrintDialogStoresTheChoiceAsAsked) {
  auto local = [](const char* key) { return core::storedOption(core::Store::Local, key).value_or(""); };
  // The third name is the application's name followed by "Printer", so two are left to list. The
  // stored choice "Gone" is in neither place, so the action falls back to empty and the stored
  // name to the first printer, "Office".
  core::setPrinterNames({"Office", "Lab", "Kelvoran Printer"});
  core::scriptSync("main_get_app_name_sync", core::str("Kelvoran"));
  core::setStoredOption(core::Store::Local, "printer-incomming-job-action", "selected");
  core::setStoredOption(core::Store::Local, "printer-selected-name", "Gone");
  dispatch(Json{{"name", "printer_request"}, {"id", 7}, {"path", "/tmp/job.pdf"}});
  QWidget* d = only();
  ASSERT_TRUE(d);
  auto* list = d->findChild<QListWidget*>("printerList");
  ASSERT_EQ(list->count(), 2) << "the application's own printer is left out";
  EXPECT_EQ(list->height(), 90);
  EXPECT_EQ(local("printer-incomming-job-action"), "") << "a gone printer resets the choice";
  EXPECT_EQ(local("printer-selected-name"), "Office");
  EXPECT_TRUE(d->findChild<QRadioButton*>("printDefault")->isChecked());
  screenshot(d, "prompts-print-job");
  // Cancel without "don't show again": nothing stored, nothing answered.
  key(d, Qt::Key_Escape);
  EXPECT_TRUE(dm().tags().empty());
  EXPECT_EQ(calls("session_printer_response"), 0u);
  EXPECT_EQ(local("printer-incomming-job-action"), "");
  // Cancel with it: "dismiss".
  dispatch(Json{{"name", "printer_request"}, {"id", 8}, {"path", "/tmp/job2.pdf"}});
  only()->findChild<QCheckBox*>("printDontShowAgain")->setChecked(true);
  button(only(), "Cancel")->click();
  EXPECT_EQ(local("printer-incomming-job-action"), "dismiss");
  EXPECT_EQ(calls("session_printer_response"), 0u);
  // OK on the selected printer, remembered.
  dispatch(Json{{"name", "printer_request"}, {"id", 9}, {"path", "/tmp/job3.pdf"}});
  d = only();
  d->findChild<QRadioButton*>("printSelected")->setChecked(true);
  list = d->findChild<QListWidget*>("printerList");
  // The signal is emitted directly in place of a mouse click. Row 1 is "Lab", the name expected
  // both in the answer and in the stored option.
  list->itemClicked(list->item(1));
  d->findChild<QCheckBox*>("printRemember")->setChecked(true);
  EXPECT_EQ(local("allow-printer-dialog-save"), "Y") << "stored at once";
  button(d, "OK")->click();
  ASSERT_EQ(calls("session_printer_response"), 1u);
  const auto sent = core::journalOf("session_printer_response")[0].args;
  EXPECT_EQ(sent["id"], 9);
  EXPECT_EQ(sent["path"], "/tmp/job3.pdf");
  EXPECT_EQ(sent["printerName"], "Lab");
  EXPECT_EQ(local("printer-selected-name"), "Lab");
  EXPECT_EQ(local("printer-incomming-job-action"), "selected");
  // Remembering the printer stores the name and the action but does not switch on printing without
  // asking; that takes the "don't show again" box, as the next test shows.
  EXPECT_EQ(local("allow-printer-auto-print"), "");
}

TEST_F(Prompts, PrintDialogWithoutPrintersSendsAnEmptyName) {
  core::setStoredOption(core::Store::Local, "printer-incomming-job-action", "selected");
  dispatch(Json{{"name", "printer_request"}, {"id", 3}, {"path", "/tmp/p.pdf"}});
  QWidget* d = only();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->findChild<QListWidget*>("printerList")->count(), 0);
  EXPECT_EQ(d->findChild<QListWidget*>("printerList")->height(), 90);
  // Choosing "selected" with an empty list is allowed: the job is answered with an empty printer
  // name and not held back. Enter acts as OK here.
  d->findChild<QRadioButton*>("printSelected")->setChecked(true);
  d->findChild<QCheckBox*>("printDontShowAgain")->setChecked(true);
  key(d, Qt::Key_Return);
  ASSERT_EQ(calls("session_printer_response"), 1u);
  EXPECT_EQ(core::journalOf("session_printer_response")[0].args["printerName"], "");
  EXPECT_EQ(core::storedOption(core::Store::Local, "allow-printer-auto-print").value_or(""), "Y");
}

TEST(PrinterListHeight, ThirtyPerRowBetweenThreeAndEightRows) {
  // Each row takes 30, with the result held between 90 and 240: 0 rows give 90, 5 give 150, and 20
  // would be 600 but stop at 240.
  for (auto [n, h] : {std::pair{0, 90}, {2, 90}, {3, 90}, {5, 150}, {8, 240}, {20, 240}})
    EXPECT_EQ(ui::common::printerListHeight(n), h) << n;
}

// Adds a real HTTP server to the session, so requests arrive on a thread other than the test's.
// The lists the handler writes are therefore read under the mutex. Tests fill in the answers
// before the query starts.
class AuditGuid : public Prompts {
 protected:
  // The server is up before the session is made. The options and scripted replies come after the
  // base SetUp because that resets the core.
  void SetUp() override {
    server.routes().Get("/audit/conn/active", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      queries.push_back(req.get_param_value("id") + "|" + req.get_param_value("session_id") + "|" +
                        req.get_param_value("conn_type") + "|" + req.get_header_value("Authorization"));
      // Read as the request comes in, while the query is still waiting for its answer. A higher
      // count later therefore means that the query has moved on.
      scheduledAtQuery.push_back(counted->scheduled());
      // Answers are used up in order. Once they run out, each further request gets an empty GUID
      // with status 200, which the query treats as "not there yet".
      const auto answer = answers.empty() ? std::pair<int, std::string>{200, "\"\""} : answers.front();
      if (!answers.empty()) answers.erase(answers.begin());
      res.status = answer.first;
      res.set_content(answer.second, "application/json");
    });
    server.start();
    Prompts::SetUp();
    core::setStoredOption(core::Store::Local, "enable-ui-http-on-core", "N");
    core::setStoredOption(core::Store::Local, "allow-ask-for-note", "Y");
    core::setStoredOption(core::Store::Local, "access_token", "tok");
    core::scriptSync("session_get_audit_server_sync", core::str(server.url("/audit/conn/active")));
    // The space and the ampersand are deliberate: sent without encoding, the value would break the
    // query string and reach the server cut short.
    core::scriptSync("session_get_conn_session_id", core::str("s 1&x"));
  }
  size_t queried() {
    std::lock_guard lock(mutex);
    return queries.size();
  }
  // The answer to the last query is taken: the query has asked for its next
  // step on the clock since that request came in.
  bool lastAnswerTaken() {
    // If the count was 7 when the request came in, it must be at least 8 now. An equal count means
    // the answer is still on its way or being handled, and moving the clock then would be too
    // soon.
    std::lock_guard lock(mutex);
    return !scheduledAtQuery.empty() && counted->scheduled() > scheduledAtQuery.back();
  }
  // An attempt is logged for each request. While this number differs from the requests received,
  // the latest one has not reached the server yet.
  size_t attemptsLogged() const {
    return static_cast<size_t>(std::count_if(logs.begin(), logs.end(), [](const std::string& l) {
      return l.starts_with("Querying audit GUID, attempt ");
    }));
  }
  // Runs the query to its end. The clock moves only while the query waits
  // on it: its last request has come in and its answer was taken, so it
  // never moves while a request is under way.
  void drive(const QCoro::Task<>& task) {
    EXPECT_TRUE(wait([&] {
      if (task.isReady()) return true;
      const size_t asked = queried();
      // All must hold before time may move: a request has come in, none is on its way, its answer
      // was taken, and something is due. A negative nextDue() means nothing is scheduled.
      if (asked == 0 || attemptsLogged() != asked || !lastAnswerTaken() || clock->nextDue() < 0) return false;
      // Jumps exactly to the next timer, so the logged times are the query's own waits to the
      // millisecond, however slow the server is. The 60 seconds allowed are real time.
      clock->advance(clock->nextDue() - clock->nowMs());
      return task.isReady();
    }, 60000));
  }
  // The clock's time at the first log line that reads line.
  std::optional<int64_t> loggedAt(const std::string& line) const {
    // The first match wins, so this suits lines that are logged once, such as those with an
    // attempt number.
    for (size_t i = 0; i < logs.size(); ++i)
      if (logs[i] == line) return logTimes[i];
    return std::nullopt;
  }
  qexa_test::HttpServer server;
  std::mutex mutex;
  std::vector<std::string> queries;
  std::vector<std::pair<int, std::string>> answers;
  std::vector<uint64_t> scheduledAtQuery;  // the clock's count of scheduled steps as each query came in
};

TEST_F(AuditGuid, NotFoundStopsAtOnce) {
  answers = {{404, "no such"}};
  const size_t at = logs.size();
  // A 404 is final: with five attempts left there is still just one request, and no GUID is set.
  drive(ffi->ffiModel->queryAuditGuid("12 3"));
  EXPECT_EQ(queried(), 1u);
  EXPECT_TRUE(loggedFrom(at).contains("Failed to query audit GUID. Status: 404, Body: no such"));
  EXPECT_EQ(calls("session_set_audit_guid"), 0u);
  std::lock_guard lock(mutex);
  // The order is id, session id, connection type and the authorization header, as the route joins
  // them.
  EXPECT_EQ(queries[0], "12 3|s 1&x|0|Bearer tok") << "values arrive whole: each is encoded";
}

TEST_F(AuditGuid, EmptyAnswersAreRetriedUntilTheSixthBringsTheGuid) {
  // The word null counts as empty, just like the empty string. The five waits add up to 1 + 1 + 2
  // + 2 + 3 = 9 seconds between the first and the last attempt.
  answers = {{200, "\"\""}, {200, "\"\""}, {200, "null"}, {200, "\"\""}, {200, "\"\""}, {200, "\"guid-6\""}};
  const size_t at = logs.size();
  drive(ffi->ffiModel->queryAuditGuid("123"));
  EXPECT_EQ(queried(), 6u);
  const auto first = loggedAt("Querying audit GUID, attempt 1/6");
  const auto last = loggedAt("Querying audit GUID, attempt 6/6");
  ASSERT_TRUE(first && last);
  EXPECT_EQ(*last - *first, 9000) << "waits of 1, 1, 2, 2 and 3 s";
  ASSERT_EQ(calls("session_set_audit_guid"), 1u);
  EXPECT_EQ(core::journalOf("session_set_audit_guid")[0].args["guid"], "guid-6");
  const auto lines = loggedFrom(at);
  EXPECT_TRUE(lines.contains("Querying audit GUID, attempt 6/6"));
  EXPECT_TRUE(lines.contains("Successfully retrieved audit GUID"));
}

TEST_F(AuditGuid, ARenewedConnectionStopsTheQuery) {
  answers = {{200, "\"\""}};
  auto task = ffi->ffiModel->queryAuditGuid("123");
  ASSERT_TRUE(wait([&] { return queried() == 1u && lastAnswerTaken(); }));  // the query waits a second
  // The id changes while the query sleeps. On waking it compares the ids before it asks again, so
  // the server still has one request, and a GUID can't be set for the wrong connection.
  core::scriptSync("session_get_conn_session_id", core::str("s2"));
  const size_t at = logs.size();
  drive(task);
  EXPECT_EQ(queried(), 1u);
  EXPECT_TRUE(loggedFrom(at).contains("connSessionId changed, stopping audit GUID query"));
}

TEST_F(Prompts, ClientCloseAsksBeforeClosing) {
  auto task = ui::common::clientClose(*ffi);
  // The task ends once the question is on screen, not when it is answered, so it can be awaited
  // before a button is pressed.
  ASSERT_TRUE(run(task));
  QWidget* d = only();
  ASSERT_TRUE(d);
  EXPECT_EQ(bodyText(d), "Are you sure to close the connection?");
  EXPECT_EQ(buttons(d), (QStringList{"Cancel", "OK"}));
  button(d, "Cancel")->click();
  EXPECT_TRUE(dm().tags().empty());
}

TEST_F(Prompts, PromptEventsOfTheCoreArriveThroughTheSessionStream) {
  // Unlike dispatch(), these events take the real way in, posted by the core under the session's
  // id. The first changes the quality figures and the second opens a box, so both must have
  // arrived before the checks.
  core::postPromptEvent(sid().toStdString(), Json{{"name", "update_quality_status"}, {"speed", "3MB/s"}});
  core::postPromptEvent(sid().toStdString(), box("custom-nocancel-info", "Prompt", "From the peer"));
  ASSERT_TRUE(wait([&] { return ffi->qualityMonitorModel->data().speed && only(); }));
  EXPECT_EQ(*ffi->qualityMonitorModel->data().speed, "3MB/s");
  EXPECT_EQ(bodyText(only()), "From the peer");
}

TEST_F(Prompts, PortableServiceFollowsTheEventAndNewPeerInfoResetsIt) {
  dispatch(peerInfo());
  dispatch(Json{{"name", "portable_service_running"}, {"running", "true"}});
  EXPECT_TRUE(ffi->elevationModel->portableServiceRunning);
  // Peer information that comes again marks a new connection, so a flag learned on the old one
  // must not carry over.
  dispatch(peerInfo());
  EXPECT_FALSE(ffi->elevationModel->portableServiceRunning);
}

}  // namespace

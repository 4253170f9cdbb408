#include "common/widgets/session_dialogs.h"

#include <coroutine>
#include <cstdio>

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "base/desktop_tab_controller.h"
#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/http_service.h"
#include "base/native_model.h"
#include "base/option_helpers.h"
#include "base/scheduler.h"
#include "base/window_state.h"
#include "common/common.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/glyphs.h"
#include "common/widgets/image_quality_controls.h"
#include "common/widgets/shared_widgets.h"
#include "common/widgets/small_dialogs.h"
#include "generated_bridge/kelvoran_impl.h"
#include "generated_bridge/option_keys.h"
#include "models/model.h"

namespace ui::common {

namespace keys = ::ui::option_keys;
namespace {

std::string s8(const QString& s) { return s.toStdString(); }
QString q(const std::string& s) { return QString::fromStdString(s); }

// The session once more after a wait; null once it went.
using WeakFfi = std::weak_ptr<FFI>;

// A line in the session's log, if the session is still there.
void say(const WeakFfi& weak, const QString& line) {
  if (auto f = weak.lock()) f->log(line);
}

// Opens once: by the awaited work (false) or by its time limit (true); a
// wait on it ends in WaitGone when both go unrun.
using Gate = OnceWait<bool>;

QLabel* plainLabel(const QString& text, const char* name = nullptr, int fontSize = 0) {
  return plainTextLabel(text, name, fontSize);
}

// A dialog title: an optional glyph icon before the translated text.
QWidget* titleRow(const CoreTranslate& tr, const QString& textKey, const QString& glyph = {}, QRgb color = 0,
                  int iconSize = 24, int fontSize = 0) {
  auto* w = new QWidget;
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  if (!glyph.isEmpty()) {
    auto* icon = new QLabel(glyph);
    icon->setObjectName("dialogTitleIcon");
    icon->setStyleSheet(QString("color: %1; font-size: %2px;").arg(QColor::fromRgba(color).name()).arg(iconSize));
    row->addWidget(icon);
  }
  row->addWidget(plainLabel(translate(tr, textKey), "dialogTitle", fontSize), 1);
  return w;
}

// A small leading icon for a line edit, drawn from a glyph.
QIcon glyphIcon(const QString& glyph) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.drawText(pm.rect(), Qt::AlignCenter, glyph);
  return QIcon(pm);
}

// Keeps a dialog whose content grew centred over its mask.
void recentre(QWidget* dialog) {
  if (!dialog) return;
  dialog->adjustSize();
  if (auto* mask = dialog->parentWidget()) {
    dialog->resize(dialog->sizeHint().boundedTo(mask->size()));
    dialog->move((mask->width() - dialog->width()) / 2, (mask->height() - dialog->height()) / 2);
  }
}

// A toast in the error colour.
void showErrorToast(QWidget* window, Scheduler& scheduler, const QString& text) {
  if (!window) return;
  showToast(window, scheduler, text);
  const auto toasts = window->findChildren<QLabel*>("toast", Qt::FindDirectChildrenOnly);
  if (toasts.isEmpty()) return;
  QLabel* t = toasts.back();
  t->setProperty("toastKind", "error");
  t->setStyleSheet(
      "QLabel#toast { background: rgb(224,79,95); color: white; border-radius: 20px;"
      " padding: 5px 20px; font-size: 18px; font-weight: 300; }");
}

QCoro::Task<> switchSidesThenClose(WeakFfi weak) {
  auto ffi = weak.lock();
  if (!ffi) co_return;
  auto switched = sessionBind(*ffi).sessionSwitchSides(ffi->sessionId);
  ffi.reset();  // not held across the wait
  try {
    co_await switched;
  } catch (const std::exception& e) {
    say(weak, QString("Failed to switch sides: ") + e.what());
    co_return;  // the connection stays open
  }
  if (auto f = weak.lock()) closeConnection(sessionTabs(*f), sessionIdText(*f));
}

// A row that toggles its check box on a tap anywhere in it.
class ToggleRow : public QWidget {
 public:
  explicit ToggleRow(QCheckBox* box) : _box(box) {}

 protected:
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && _box) _box->toggle();
  }

 private:
  QPointer<QCheckBox> _box;
};

struct ConnEndState {
  bool askAgain = false;
  bool fixed = false;
  bool submitting = false;
  bool closed = false;
  QPointer<NoteTextField> field;
  QPointer<QProgressBar> progress;
  QPointer<QPushButton> ok;
  QPointer<QPushButton> cancel;
  void redraw() {
    if (ok) ok->setEnabled(!submitting);
    if (cancel) cancel->setEnabled(!submitting);
    if (progress) progress->setVisible(submitting);
  }
};

QCoro::Task<> uploadNoteThenOpen(FFI& ffi, QString guid, QString note, Gate::Settle open) {
  co_await updateAuditNoteByGuid(ffi, guid, note);
  open(false);
}

// Sends the note (waiting at most 6 s) and stores the ask-again choice,
// then closes with the result; a second press while this runs does nothing.
QCoro::Task<> saveThenClose(WeakFfi weak, std::shared_ptr<ConnEndState> st, DialogClose close, bool result,
                            std::optional<bool> reconnectForceRelay) {
  if (st->submitting || st->closed) co_return;
  auto ffi = weak.lock();
  if (!ffi) co_return;
  st->submitting = true;
  st->redraw();
  const QString note = st->field ? st->field->toPlainText() : QString();
  if (!note.isEmpty()) {
    auto& scheduler = sessionScheduler(*ffi);
    const QString guid = q(sessionBind(*ffi).sessionGetAuditGuid(ffi->sessionId));
    Gate waitForUpload;  // named: GCC 12 destroys a temporary awaitable twice
    const TimerId limit = scheduler.after(kAuditNoteWaitMs, [open = waitForUpload.settler()] { open(true); });
    uploadNoteThenOpen(*ffi, guid, note, waitForUpload.settler());
    ffi.reset();  // not held across the wait
    const bool timedOut = co_await waitForUpload;
    ffi = weak.lock();
    if (!ffi) co_return;
    if (timedOut) {
      ffi->log("updateAuditNoteByGuid timeout after 6s");
    } else {
      sessionScheduler(*ffi).cancel(limit);
    }
  }
  auto& bind = sessionBind(*ffi);
  const QString key = common::key(keys::local::kAllowAskForNote);
  if (!st->fixed) bind.mainSetLocalOption(s8(key), s8(bool2option(key, st->askAgain, bind.isCustomClient())));
  if (st->closed) co_return;  // dismissed meanwhile
  ffi.reset();
  close(QVariant(result));
  // The close may have ended the session.
  if (auto f = weak.lock(); f && reconnectForceRelay)
    f->ffiModel->reconnect(f->dialogManager(), f->sessionId, *reconnectForceRelay);
}

}  // namespace

bridge::KelvoranImpl& sessionBind(FFI& ffi) { return ffi.engine().platformFFI().ffiBind(); }
Scheduler& sessionScheduler(FFI& ffi) { return ffi.engine().scheduler(); }
CoreTranslate sessionTranslate(FFI& ffi) { return engineTranslate(ffi.engine()); }
DesktopTabController* sessionTabs(FFI& ffi) { return ffi.engine().hasUi() ? &ffi.engine().ui().tabs() : nullptr; }
QString sessionIdText(const FFI& ffi) { return ffi.sessionId.toString(QUuid::WithoutBraces); }

QLabel* plainTextLabel(const QString& text, const char* name, int fontSize) {
  auto* l = new QLabel;
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  l->setWordWrap(true);
  if (name) l->setObjectName(name);
  if (fontSize > 0) l->setStyleSheet(QString("font-size: %1px;").arg(fontSize));
  return l;
}

void showConfirmSwitchSidesDialog(FFI& ffi) {
  const auto tr = sessionTranslate(ffi);
  const WeakFfi weak = ffi.weak_from_this();
  auto shown = ffi.dialogManager().show([&](DialogClose close) -> QWidget* {
    auto cancel = [close] { close(std::nullopt); };
    auto ok = [weak, close] {
      close(QVariant(true));
      switchSidesThenClose(weak);
    };
    auto* content = msgboxContent(tr, "info", "Switch Sides", "Please confirm if you want to share your desktop?");
    return new CustomAlertDialog(nullptr, content, {dialogButton(tr, "Cancel", cancel, true), dialogButton(tr, "OK", ok)},
                                 ok, cancel);
  });
  if (!shown) ffi.log(shown.error());
}

QCoro::Task<bool> showRestartRemoteDevice(FFI& ffi) {
  const auto tr = sessionTranslate(ffi);
  const WeakFfi weak = ffi.weak_from_this();
  const PeerInfo& peer = ffi.ffiModel->pi;
  DialogWait wait;
  auto shown = ffi.dialogManager().show(
      [&](DialogClose close) -> QWidget* {
        auto ok = [close] { close(QVariant(true)); };
        auto cancel = [close] { close(QVariant(false)); };
        // The peer's names come from the remote side: plain text only.
        const QString text = translate(tr, "Are you sure you want to restart") + " \n" + peer.username + "@" +
                             peer.hostname + "(" + ffi.id + ") ?";
        auto* title = titleRow(tr, "Restart remote device", QString::fromUtf8("\u26A0"), qRgb(224, 79, 95), 28);
        auto* body = plainLabel(text, "restartText");
        body->setMinimumWidth(320);
        return new CustomAlertDialog(title, body,
                                     {dialogButton(tr, "Cancel", cancel, true), dialogButton(tr, "OK", ok)}, ok, cancel);
      },
      std::nullopt, dialogDone(wait));
  if (!shown) {
    ffi.log(shown.error());
    co_return false;
  }
  const auto result = co_await wait;
  if (!result || !result->toBool()) co_return false;
  auto session = weak.lock();
  if (!session) co_return false;
  auto restart = sessionBind(*session).sessionRestartRemoteDevice(session->sessionId);
  session.reset();  // not held across the wait
  try {
    co_await restart;
  } catch (const std::exception& e) {
    say(weak, QString("Failed to restart the remote device: ") + e.what());
    co_return false;
  }
  co_return true;
}

void showAuditDialog(FFI& ffi) {
  const auto tr = sessionTranslate(ffi);
  const WeakFfi weak = ffi.weak_from_this();
  QString last;
  try {
    last = q(sessionBind(ffi).sessionGetLastAuditNote(ffi.sessionId));
  } catch (const std::exception& e) {
    ffi.log(QString("Failed to get the last audit note: ") + e.what());
  }
  auto shown = ffi.dialogManager().show([&](DialogClose close) -> QWidget* {
    auto cancel = [close] { close(std::nullopt); };
    auto note = buildNoteTextField(tr, cancel);
    note.field->setPlainText(last);
    note.field->setFixedSize(250, 120);
    QPointer<NoteTextField> field = note.field;
    auto ok = [weak, close, field] {
      const QString text = field ? field->toPlainText() : QString();
      if (auto f = weak.lock()) sessionBind(*f).sessionSendNote(f->sessionId, s8(text));
      close(QVariant(text));
    };
    auto* d = new CustomAlertDialog(titleRow(tr, "Note"), note.widget,
                                    {dialogButton(tr, "Cancel", cancel, true), dialogButton(tr, "OK", ok)}, ok, cancel);
    note.field->setFocus();
    return d;
  });
  if (!shown) ffi.log(shown.error());
}

QCoro::Task<> showSetOSPassword(FFI& ffi, bool login, std::optional<QString> initialPassword,
                                std::function<void()> onClose) {
  const WeakFfi weak = ffi.weak_from_this();
  auto& bind = sessionBind(ffi);
  const QUuid sid = ffi.sessionId;
  QString password;
  bool autoLogin = false;
  try {
    if (initialPassword) {
      password = *initialPassword;
    } else if (auto stored = co_await bind.sessionGetOption(sid, "os-password")) {
      password = q(*stored);
    }
    if (weak.expired()) co_return;
    const auto auto_ = co_await bind.sessionGetOption(sid, "auto-login");
    autoLogin = auto_ && !auto_->empty();
  } catch (const std::exception& e) {
    say(weak, QString("Failed to read the OS password options: ") + e.what());
  }
  auto session = weak.lock();
  if (!session) co_return;
  const auto tr = sessionTranslate(*session);
  auto& scheduler = sessionScheduler(*session);
  auto shown = session->dialogManager().show([&](DialogClose close) -> QWidget* {
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    auto* field = new PasswordWidget(scheduler, tr, true);
    field->setObjectName("osPassword");
    field->edit()->setText(password);
    auto* box = new QCheckBox(translate(tr, "Auto Login").replace("&", "&&"));
    box->setObjectName("autoLogin");
    box->setChecked(autoLogin);
    col->addWidget(field);
    col->addWidget(box);
    QPointer<PasswordWidget> pw = field;
    QPointer<QCheckBox> tick = box;
    auto ok = [weak, close, pw, tick, login, onClose] {
      const QString value = pw ? pw->edit()->text().trimmed() : QString();
      if (auto f = weak.lock()) {
        auto& b = sessionBind(*f);
        b.sessionPeerOption(f->sessionId, "os-password", s8(value));
        b.sessionPeerOption(f->sessionId, "auto-login", tick && tick->isChecked() ? "Y" : "");
        if (!value.isEmpty() && login) b.sessionInputOsPassword(f->sessionId, s8(value));
      }
      close(std::nullopt);
      if (onClose) onClose();
    };
    auto cancel = [close, onClose] {
      close(std::nullopt);
      if (onClose) onClose();
    };
    auto* title = titleRow(tr, "OS Password", glyphOr(QFont(), QString::fromUtf8("\u26BF"), QString::fromUtf8("\u2318")),
                           0xFF0071FF);
    return new CustomAlertDialog(title, content, {dialogButton(tr, "Cancel", cancel, true), dialogButton(tr, "OK", ok)},
                                 ok, cancel);
  });
  if (!shown) session->log(shown.error());
}

QString requestElevationTag(const QString& sessionId) { return sessionId + "-request-elevation"; }
QString waitUacTag(const QString& sessionId) { return sessionId + "-wait-uac"; }

void showRequestElevationDialog(FFI& ffi) {
  const auto tr = sessionTranslate(ffi);
  const WeakFfi weak = ffi.weak_from_this();
  auto& dm = ffi.dialogManager();
  dm.dismissAll();
  auto shown = dm.show(
      [&](DialogClose close) -> QWidget* {
        auto* content = new QWidget;
        auto* col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        auto* ask = new QRadioButton(translate(tr, "Ask the remote user for authentication").replace("&", "&&"));
        ask->setObjectName("elevationAsk");
        ask->setChecked(true);
        auto* logon = new QRadioButton(translate(tr, "Transmit the username and password of administrator").replace("&", "&&"));
        logon->setObjectName("elevationLogon");
        auto* group = new QButtonGroup(content);
        group->addButton(ask);
        group->addButton(logon);
        col->addWidget(ask);
        col->addWidget(plainLabel(translate(tr, "Choose this if the remote account is administrator"), nullptr, 13));
        col->addWidget(logon);

        auto* logonBox = new QWidget;
        logonBox->setObjectName("elevationLogonBox");
        auto* lcol = new QVBoxLayout(logonBox);
        lcol->setContentsMargins(0, 0, 0, 0);
        auto* tip = new QFrame;
        tip->setObjectName("elevationTip");
        tip->setFrameShape(QFrame::StyledPanel);
        auto* trow = new QHBoxLayout(tip);
        trow->addWidget(new QLabel(QString::fromUtf8("\u2139")));
        trow->addWidget(plainLabel(translate(tr, "still_click_uac_tip"), nullptr, 13), 1);
        lcol->addWidget(tip);
        auto* user = new DialogTextField(translate(tr, "Username"), translate(tr, "elevation_username_tip"));
        user->setObjectName("elevationUser");
        user->edit()->addAction(glyphIcon(QString::fromUtf8("\u263A")), QLineEdit::LeadingPosition);
        lcol->addWidget(user);
        auto* password = new PasswordWidget(sessionScheduler(ffi), tr, false);
        password->setObjectName("elevationPassword");
        lcol->addWidget(password);
        logonBox->setVisible(false);
        col->addWidget(logonBox);

        QPointer<QRadioButton> logonMode = logon;
        QPointer<DialogTextField> userField = user;
        QPointer<PasswordWidget> passwordField = password;
        auto ok = [weak, tr, close, logonMode, userField, passwordField] {
          auto f = weak.lock();
          if (!f) return;
          auto& bind = sessionBind(*f);
          if (logonMode && logonMode->isChecked()) {
            const QString name = userField ? userField->edit()->text() : QString();
            const QString secret = passwordField ? passwordField->edit()->text() : QString();
            if (name.isEmpty()) {
              if (userField) userField->setErrorText(translate(tr, "Empty Username"));
              if (passwordField) passwordField->setErrorText(std::nullopt);
              return;
            }
            if (userField) userField->setErrorText(std::nullopt);
            if (secret.isEmpty()) {
              if (passwordField) passwordField->setErrorText(translate(tr, "Empty Password"));
              return;
            }
            bind.sessionElevateWithLogon(f->sessionId, s8(name), s8(secret));
          } else {
            bind.sessionElevateDirect(f->sessionId);
          }
          close(std::nullopt);
          showWaitUacDialog(*f, "wait-uac");
        };
        auto cancel = [close] { close(std::nullopt); };
        auto* d = new CustomAlertDialog(titleRow(tr, "Request Elevation"), content,
                                        {dialogButton(tr, "Cancel", cancel, true), dialogButton(tr, "OK", ok)}, ok, cancel);
        QPointer<CustomAlertDialog> dialog = d;
        QObject::connect(logon, &QRadioButton::toggled, logonBox, [logonBox, dialog](bool on) {
          logonBox->setVisible(on);
          recentre(dialog);
        });
        return d;
      },
      requestElevationTag(sessionIdText(ffi)));
  if (!shown) ffi.log(shown.error());
}

void showWaitUacDialog(FFI& ffi, const QString& type) {
  const auto tr = sessionTranslate(ffi);
  auto& dm = ffi.dialogManager();
  dm.dismissAll();
  auto shown = dm.show(
      [&](DialogClose close) -> QWidget* {
        auto* content = msgboxContent(tr, type, "Wait", "wait_accept_uac_tip");
        auto ok = [close] { close(std::nullopt); };
        return new CustomAlertDialog(nullptr, content, {dialogButton(tr, "OK", ok)}, ok, ok);
      },
      waitUacTag(sessionIdText(ffi)));
  if (!shown) ffi.log(shown.error());
}

namespace {

struct TrackpadState {
  int initial = 100;
  QString lastText;
  bool saving = false;
  std::shared_ptr<SimpleWrapper<int>> value;
  QPointer<QPushButton> ok;
  QPointer<QPushButton> cancel;
  void redraw() {
    if (ok) ok->setEnabled(!saving);
    if (cancel) cancel->setEnabled(!saving);
  }
};

QCoro::Task<> submitTrackpadSpeed(WeakFfi weak, std::shared_ptr<TrackpadState> st, DialogClose close,
                                  std::optional<QString> submitted) {
  if (st->saving) co_return;
  auto ffi = weak.lock();
  if (!ffi) co_return;
  const QString text = submitted.value_or(st->lastText);
  const auto speed = parseTrackpadSpeed(text);
  if (!speed) {
    showErrorToast(ffi->dialogManager().overlay(), sessionScheduler(*ffi),
                   translate(sessionTranslate(*ffi), "Invalid format") + ": 10-1000");
    co_return;
  }
  st->saving = true;
  st->redraw();
  if (*speed != st->initial) {
    auto saved = sessionBind(*ffi).sessionSetTrackpadSpeed(ffi->sessionId, *speed);
    ffi.reset();  // not held across the waits
    try {
      co_await saved;
    } catch (const std::exception& e) {
      auto f = weak.lock();
      if (!f) co_return;
      f->log(QString("Failed to save trackpad speed: ") + e.what());
      showErrorToast(f->dialogManager().overlay(), sessionScheduler(*f), translate(sessionTranslate(*f), "Failed"));
      st->saving = false;
      st->redraw();
      co_return;
    }
    // The input model re-reads what the core now holds.
    auto f = weak.lock();
    if (!f) co_return;
    Gate waitForReread;
    f->inputModel->updateTrackpadSpeed([open = waitForReread.settler()] { open(false); });
    f.reset();
    co_await waitForReread;
  }
  close(QVariant(*speed));
}

}  // namespace

void trackpadSpeedDialog(FFI& ffi) {
  const auto tr = sessionTranslate(ffi);
  const WeakFfi weak = ffi.weak_from_this();
  auto st = std::make_shared<TrackpadState>();
  st->initial = ffi.inputModel->trackpadSpeed;
  st->lastText = QString::number(st->initial);
  st->value = std::make_shared<SimpleWrapper<int>>(st->initial);
  auto shown = ffi.dialogManager().show([&](DialogClose close) -> QWidget* {
    auto submit = [weak, st, close](std::optional<QString> text) {
      submitTrackpadSpeed(weak, st, close, std::move(text));
    };
    TrackpadSpeedWidget::Actions actions;
    actions.onTextChanged = [st](const QString& t) { st->lastText = t; };
    actions.onSubmitted = [submit](const QString& t) { submit(t); };
    auto* editor = new TrackpadSpeedWidget(st->value, sessionScheduler(ffi), actions);
    editor->setObjectName("trackpadSpeed");
    editor->setMinimumWidth(300);
    auto ok = [submit] { submit(std::nullopt); };
    auto cancel = [st, close] {
      if (!st->saving) close(std::nullopt);
    };
    auto* okButton = dialogButton(tr, "OK", ok);
    auto* cancelButton = dialogButton(tr, "Cancel", cancel, true);
    st->ok = okButton;
    st->cancel = cancelButton;
    return new CustomAlertDialog(titleRow(tr, "Trackpad speed", {}, 0, 0, 21), editor, {cancelButton, okButton}, ok,
                                 cancel);
  });
  if (!shown) ffi.log(shown.error());
}

bool allowAskForNoteAtEndOfConnection(FFI* ffi, bool forClose) {
  if (ffi == nullptr) return false;
  auto& bind = sessionBind(*ffi);
  const QString key = common::key(keys::local::kAllowAskForNote);
  if (!option2bool(key, q(bind.mainGetLocalOption(s8(key))))) return false;
  if (bind.sessionGetAuditServerSync(ffi->sessionId, "conn").empty()) return false;
  if (bind.sessionGetAuditGuid(ffi->sessionId).empty()) return false;
  if (!bind.sessionGetLastAuditNote(ffi->sessionId).empty()) return false;
  return !forClose || bind.willSessionCloseCloseSession(ffi->sessionId);
}

QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(FFI& ffi, std::optional<QString> type,
                                                      std::optional<QString> title, std::optional<QString> text) {
  const bool forClose = !type.has_value();
  if (!allowAskForNoteAtEndOfConnection(&ffi, forClose)) co_return false;
  const WeakFfi weak = ffi.weak_from_this();
  auto& dm = ffi.dialogManager();
  dm.dismissAll();
  auto& bind = sessionBind(ffi);
  const QString key = common::key(keys::local::kAllowAskForNote);
  auto st = std::make_shared<ConnEndState>();
  st->askAgain = option2bool(key, q(bind.mainGetLocalOption(s8(key))));
  st->fixed = bind.mainIsOptionFixed(s8(key));
  const auto tr = sessionTranslate(ffi);
  const QString kind = type.value_or(QString());
  DialogWait wait;
  DialogDone finished = [st, done = dialogDone(wait)](std::optional<QVariant> r) {
    st->closed = true;
    done(std::move(r));
  };
  auto shown = dm.show(
      [&](DialogClose close) -> QWidget* {
        auto cancel = [close] { close(QVariant(true)); };
        auto content = new QWidget;
        content->setFixedWidth(350);
        auto* col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        col->addWidget(forClose ? msgboxContent(tr, "info", "Close", "Are you sure to close the connection?")
                                : msgboxContent(tr, kind, title.value_or(QString()), text.value_or(QString())));
        col->addSpacing(16);
        auto note = buildNoteTextField(tr, cancel);
        note.field->setFixedHeight(120);
        st->field = note.field;
        col->addWidget(note.widget);
        if (!st->fixed) {
          auto* box = new QCheckBox;
          box->setObjectName("askForNote");
          box->setChecked(st->askAgain);
          QObject::connect(box, &QCheckBox::toggled, box, [st](bool on) { st->askAgain = on; });
          auto* row = new ToggleRow(box);
          row->setObjectName("askForNoteRow");
          auto* r = new QHBoxLayout(row);
          r->setContentsMargins(0, 8, 0, 0);
          r->addWidget(box);
          r->addWidget(plainLabel(translate(tr, "note-at-conn-end-tip"), "askForNoteTip", 13), 1);
          col->addWidget(row);
        }
        auto* progress = new QProgressBar;
        progress->setObjectName("noteProgress");
        progress->setRange(0, 0);
        progress->setVisible(false);
        st->progress = progress;
        col->addWidget(progress);

        auto ok = [weak, st, close] { saveThenClose(weak, st, close, false, std::nullopt); };
        std::vector<QWidget*> buttons;
        auto* okButton = dialogButton(tr, "OK", ok);
        st->ok = okButton;
        buttons.push_back(okButton);
        if (kind == "relay-hint" || kind == "relay-hint2")
          buttons.push_back(
              dialogButton(tr, "Retry", [weak, st, close] { saveThenClose(weak, st, close, true, false); }));
        if (kind == "relay-hint2")
          buttons.push_back(
              dialogButton(tr, "Connect via relay", [weak, st, close] { saveThenClose(weak, st, close, true, true); }));
        if (forClose) {
          auto* cancelButton = dialogButton(tr, "Cancel", cancel, true);
          st->cancel = cancelButton;
          buttons.push_back(cancelButton);
        }
        auto* d = new CustomAlertDialog(nullptr, content, buttons, ok, cancel);
        note.field->setFocus();
        return d;
      },
      std::nullopt, std::move(finished));  // the frame holds no copy: a dropped dialog ends the wait
  if (!shown) {
    ffi.log(shown.error());
    co_return false;
  }
  const auto result = co_await wait;
  co_return result && result->toBool();
}

QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString tabKey, DesktopTabController& tabs,
                                                             std::function<void(const QString&)> log) {
  auto fail = [&log](const QString& error) {
    const QString line = "Failed to show audit dialog: " + error;
    if (log) {
      log(line);
    } else {
      std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    }
  };
  std::shared_ptr<FFI> ffi;
  const auto& list = tabs.state().tabs;
  auto it = std::find_if(list.begin(), list.end(), [&](const TabInfo& t) { return t.key == tabKey; });
  if (it == list.end()) {
    fail("no tab of " + tabKey);
    co_return false;
  }
  if (auto* page = dynamic_cast<SessionPage*>(it->page.data())) ffi = page->ffi();
  if (!ffi) {
    fail("the page of " + tabKey + " has no session");
    co_return false;
  }
  try {
    auto asked = showConnEndAuditDialogCloseCanceled(*ffi);
    ffi.reset();  // the dialog holds the session weakly
    co_return co_await asked;
  } catch (const std::exception& e) {
    fail(e.what());
  }
  co_return false;
}

QCoro::Task<> updateAuditNoteByGuid(FFI& ffi, QString guid, QString note) {
  // The reply may come after the session went: it is logged all the same,
  // while the engine is there. Once the engine has gone, the upload ends at
  // its next step and logs nothing.
  QPointer<Engine> engine(&ffi.engine());
  std::function<void(const QString&)> sink = [engine](const QString& line) {
    if (engine) engine->log(line.toStdString());
  };
  if (!engine->hasUi()) {
    sink("Error updating audit note: no HTTP service");
    co_return;
  }
  auto http = engine->ui().httpService();
  auto* bind = &sessionBind(ffi);
  // Named, not a temporary inside the co_await: GCC 12 destroys such
  // temporaries twice.
  std::function<QCoro::Task<QString>()> api = [engine, bind]() -> QCoro::Task<QString> {
    const QString server = q(co_await bind->mainGetApiServer());
    if (!engine) throw WaitGone{};
    co_return server;
  };
  co_await updateAuditNoteByGuid(*http, api, guid, note, sink);
}

ImageQualityVisibility imageQualityVisibility(bool publicServer, std::optional<bool> direct, int64_t cmp120,
                                              int64_t cmp122) {
  const bool publicRelay = publicServer && direct != true;
  return {publicRelay || cmp120 < 0, publicRelay || cmp122 < 0};
}

namespace {

struct QualityState {
  ImageQualityStart start{50, 30};
  bool hideFps = false;
  bool qualitySent = false;
  bool fpsSent = false;
};

// Sends what changed, and once the other value's start value, so the core
// always holds a consistent pair.
void setCustomValues(const WeakFfi& weak, QualityState& st, std::optional<int> quality, std::optional<int> fps) {
  auto ffi = weak.lock();
  if (!ffi) return;
  auto& bind = sessionBind(*ffi);
  const QUuid sid = ffi->sessionId;
  ffi->log(QString("setCustomValues quality:%1, fps:%2")
               .arg(quality ? QString::number(*quality) : QString("null"),
                    fps ? QString::number(*fps) : QString("null")));
  if (quality) {
    st.qualitySent = true;
    bind.sessionSetCustomImageQuality(sid, *quality);
  }
  if (fps) {
    st.fpsSent = true;
    bind.sessionSetCustomFps(sid, *fps);
  }
  if (!st.qualitySent) {
    st.qualitySent = true;
    bind.sessionSetCustomImageQuality(sid, st.start.quality);
  }
  if (!st.hideFps && !st.fpsSent) {
    st.fpsSent = true;
    bind.sessionSetCustomFps(sid, st.start.fps);
  }
}

}  // namespace

QCoro::Task<> customImageQualityDialog(FFI& ffi) {
  const WeakFfi weak = ffi.weak_from_this();
  auto* bind = &sessionBind(ffi);
  const QUuid sid = ffi.sessionId;
  // Read before the first wait: the caller's reference lasts only that long.
  const QString peer = ffi.ffiModel->pi.version;
  const std::optional<bool> direct = ffi.ffiModel->direct;
  auto st = std::make_shared<QualityState>();
  ImageQualityVisibility shown{};
  try {
    const bool publicServer = co_await bind->mainIsUsingPublicServer();
    if (weak.expired()) co_return;
    const auto number = [bind](const QString& v) { return bind->versionToNumber(v.toStdString()); };
    shown = imageQualityVisibility(publicServer, direct, versionCmp(number, peer, "1.2.0"),
                                   versionCmp(number, peer, "1.2.2"));
    const auto quality = co_await bind->sessionGetCustomImageQuality(sid);
    if (weak.expired()) co_return;
    const auto fps = co_await bind->sessionGetOption(sid, std::string(keys::user_default::kCustomFps));
    std::vector<int> q;
    if (quality) q.assign(quality->begin(), quality->end());
    st->start = customImageQualityStart(q, fps ? std::optional<QString>(QString::fromStdString(*fps)) : std::nullopt,
                                        shown.hideExtendedQuality);
  } catch (const std::exception& e) {
    say(weak, QString("Failed to read the custom image quality: ") + e.what());
    co_return;
  }
  auto session = weak.lock();
  if (!session) co_return;
  st->hideFps = shown.hideFps;
  const auto tr = sessionTranslate(*session);
  auto* dm = &session->dialogManager();
  auto* controls = new ImageQualityControls(
      sessionScheduler(*session), tr, st->start.quality, st->start.fps, !shown.hideFps, !shown.hideExtendedQuality,
      [weak, st](int v) { setCustomValues(weak, *st, v, std::nullopt); },
      [weak, st](int v) { setCustomValues(weak, *st, std::nullopt, v); });
  auto* close = dialogButton(tr, "Close", [weak, st] {
    setCustomValues(weak, *st, std::nullopt, std::nullopt);
    if (auto f = weak.lock()) f->dialogManager().dismissAll();
  });
  auto r = msgBoxCommon(*dm, tr, "Custom Image Quality", controls, {close});
  if (!r) {
    delete controls;
    delete close;
    session->log(r.error());
  }
}

}  // namespace ui::common

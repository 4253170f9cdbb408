#include "common/widgets/session_prompts.h"

#include <algorithm>
#include <memory>

#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "base/option_helpers.h"
#include "base/scheduler.h"
#include "common/common.h"
#include "common/theme.h"
#include "common/widgets/code_fields.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/glyphs.h"
#include "generated_bridge/kelvoran_impl.h"
#include "generated_bridge/option_keys.h"
#include "models/model.h"

namespace ui::common {

namespace keys = ::ui::option_keys;

namespace {

constexpr int kPromptWidth = 500;
constexpr int kFormWidth = 400;  // the login forms' fields want room

std::string s8(const QString& s) { return s.toStdString(); }
QString q(const std::string& s) { return QString::fromStdString(s); }

// The session once more after a wait or in a later callback; null once it went.
using WeakFfi = std::weak_ptr<FFI>;

void closeSession(FFI& ffi) { closeConnection(sessionTabs(ffi), sessionIdText(ffi)); }

// The common message box over the session's window.
MsgBoxContext msgBoxContextOf(FFI& ffi) {
  MsgBoxContext ctx;
  ctx.scheduler = &sessionScheduler(ffi);
  ctx.translate = sessionTranslate(ffi);
  ctx.tabs = sessionTabs(ffi);
  return ctx;
}

QLabel* plain(const QString& text, const char* name = nullptr, int fontSize = 0) {
  return plainTextLabel(text, name, fontSize);
}

// The message-box body at most 500 wide.
QWidget* boxContent(const CoreTranslate& tr, const QString& type, const QString& title, const QString& text) {
  auto* content = msgboxContent(tr, type, title, text);
  content->setMaximumWidth(kPromptWidth);
  return content;
}

void report(FFI& ffi, const std::expected<QString, QString>& shown) {
  if (!shown) ffi.log(shown.error());
}

// A plain dialog of message-box content and buttons (left to right).
void showBox(FFI& ffi, const std::optional<QString>& tag, const QString& type, const QString& title,
             const QString& text, const std::function<std::vector<QWidget*>(DialogClose)>& buttons,
             const std::function<std::function<void()>(DialogClose)>& onSubmit,
             const std::function<std::function<void()>(DialogClose)>& onCancel) {
  const auto tr = sessionTranslate(ffi);
  report(ffi, ffi.dialogManager().show(
                  [&](DialogClose close) -> QWidget* {
                    return new CustomAlertDialog(nullptr, boxContent(tr, type, title, text), buttons(close),
                                                 onSubmit ? onSubmit(close) : std::function<void()>(),
                                                 onCancel ? onCancel(close) : std::function<void()>());
                  },
                  tag));
}

// The password icon: a key, drawn.
QPixmap keyIcon(const QColor& color) {
  QPixmap pm(24, 24);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap));
  p.drawEllipse(QPointF(7, 12), 4.5, 4.5);
  p.drawLine(QPointF(11.5, 12), QPointF(21, 12));
  p.drawLine(QPointF(17, 12), QPointF(17, 16));
  p.drawLine(QPointF(21, 12), QPointF(21, 15));
  return pm;
}

// A button action that closes its dialog, then the connection.
std::function<std::function<void()>(DialogClose)> closingConnection(FFI& ffi) {
  return [weak = WeakFfi(ffi.weak_from_this())](DialogClose close) -> std::function<void()> {
    return [weak, close] {
      close(std::nullopt);
      if (auto f = weak.lock()) closeSession(*f);
    };
  };
}

void showLoggingIn(FFI& ffi) {
  const WeakFfi weak = ffi.weak_from_this();
  ffi.dialogManager().showLoading(sessionTranslate(ffi), "Logging in...", [weak] {
    if (auto f = weak.lock()) closeSession(*f);
  });
}

// The connect dialog: which parts it has follows from the flags.
struct ConnectForm {
  bool osAccount = false;
  bool password = false;
  std::optional<QString> osAccountDescTip;
  bool waitForAccept = false;
};

QCoro::Task<> connectDialog(FFI& caller, ConnectForm form) {
  const WeakFfi weak = caller.weak_from_this();
  bool remember = false;
  if (form.password) {
    try {
      auto asked = sessionBind(caller).sessionGetRemember(caller.sessionId);
      remember = (co_await asked).value_or(false);
    } catch (const std::exception& e) {
      if (auto f = weak.lock()) f->log(QString("Failed to read the remembered password flag: ") + e.what());
    }
  }
  auto session = weak.lock();
  if (!session) co_return;
  FFI& ffi = *session;
  const auto tr = sessionTranslate(ffi);
  auto& scheduler = sessionScheduler(ffi);
  ffi.dialogManager().dismissAll();
  report(ffi, ffi.dialogManager().show([&](DialogClose close) -> QWidget* {
    auto* content = new QWidget;
    content->setMinimumWidth(kFormWidth);
    content->setMaximumWidth(kPromptWidth);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    QPointer<DialogTextField> user;
    QPointer<PasswordWidget> osPassword;
    QPointer<PasswordWidget> password;
    QPointer<QLabel> userError;
    if (form.osAccount) {
      if (form.osAccountDescTip) {
        auto* tip = plain(translate(tr, *form.osAccountDescTip), "osAccountTip", 16);
        tip->setMaximumHeight(tip->fontMetrics().lineSpacing() * 3 + 4);
        col->addWidget(tip);
      }
      auto* u = new DialogTextField(translate(tr, "Username"));
      u->setObjectName("osUsername");
      u->edit()->addAction(QIcon(), QLineEdit::LeadingPosition);
      col->addWidget(u);
      auto* err = plain(QString(), "usernameError", 12);
      keepErrorColour(err, err, "font-size: 12px;");
      err->setTextInteractionFlags(Qt::TextSelectableByMouse);
      err->setVisible(false);
      col->addWidget(err);
      QObject::connect(u->edit(), &QLineEdit::textChanged, err, [err] {
        if (!err->text().isEmpty()) {
          err->clear();
          err->setVisible(false);
        }
      });
      auto* p = new PasswordWidget(scheduler, tr, false);
      p->setObjectName("osPassword");
      col->addWidget(p);
      user = u;
      osPassword = p;
      userError = err;
    }
    if (form.osAccount && form.password) col->addSpacing(12);
    auto rememberFlag = std::make_shared<bool>(remember);
    if (form.password) {
      col->addWidget(plain(translate(tr, "verify_kelvoran_password_tip"), "passwordTip"));
      auto* p = new PasswordWidget(scheduler, tr, !form.osAccount);
      p->setObjectName("accessPassword");
      col->addWidget(p);
      auto* box = new QCheckBox(translate(tr, "Remember password").replace("&", "&&"));
      box->setObjectName("rememberPassword");
      box->setChecked(remember);
      QObject::connect(box, &QCheckBox::toggled, box, [rememberFlag](bool on) { *rememberFlag = on; });
      col->addWidget(box);
      password = p;
    }
    auto cancel = closingConnection(ffi)(close);
    auto submit = [weak, tr, close, form, user, osPassword, password, userError, rememberFlag] {
      const QString name = user ? user->edit()->text().trimmed() : QString();
      if (form.osAccount && name.isEmpty()) {
        if (userError) {
          userError->setText(translate(tr, "Empty Username"));
          userError->setVisible(true);
        }
        return;
      }
      const QString secret = password ? password->edit()->text().trimmed() : QString();
      if (form.password && secret.isEmpty()) return;
      const QString osSecret = osPassword ? osPassword->edit()->text().trimmed() : QString();
      auto f = weak.lock();
      // Sent as FFI.login sends it, but nothing waits on the reply: a window
      // that goes meanwhile leaves nothing behind.
      if (f) sessionBind(*f).sessionLogin(f->sessionId, s8(name), s8(osSecret), s8(secret), *rememberFlag);
      close(std::nullopt);
      if (!f) return;
      if (form.waitForAccept) {
        showWaitAcceptDialog(*f, "wait-remote-accept-nook", "Prompt",
                             "Please wait for the remote side to accept your session request...");
      } else {
        showLoggingIn(*f);
      }
    };
    auto* title = new QWidget;
    auto* row = new QHBoxLayout(title);
    row->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel;
    icon->setObjectName("passwordIcon");
    icon->setPixmap(keyIcon(QColor(44, 140, 255)));
    row->addWidget(icon);
    row->addWidget(plain(translate(tr, "Password Required"), "dialogTitle"), 1);
    auto* cancelButton = dialogButton(tr, "Cancel", cancel, true);
    cancelButton->setProperty("role", "cancel");
    auto* okButton = dialogButton(tr, "OK", submit);
    okButton->setProperty("role", "ok");
    return new CustomAlertDialog(title, content, {cancelButton, okButton}, submit, cancel);
  }));
}

}  // namespace

QCoro::Task<> enterPasswordDialog(FFI& ffi) {
  ConnectForm form;
  form.password = true;
  return connectDialog(ffi, form);
}

QCoro::Task<> enterUserLoginDialog(FFI& ffi, bool waitForAccept) {
  ConnectForm form;
  form.osAccount = true;
  form.osAccountDescTip = "terminal-admin-login-tip";
  form.waitForAccept = waitForAccept;
  return connectDialog(ffi, form);
}

QCoro::Task<> enterUserLoginAndPasswordDialog(FFI& ffi) {
  ConnectForm form;
  form.osAccount = true;
  form.password = true;
  form.osAccountDescTip = "terminal-admin-login-tip";
  return connectDialog(ffi, form);
}

void enter2FaDialog(FFI& ffi) {
  const auto tr = sessionTranslate(ffi);
  const WeakFfi weak = ffi.weak_from_this();
  bool trustAllowed = false;
  try {
    trustAllowed = sessionBind(ffi).sessionGetEnableTrustedDevices(ffi.sessionId);
  } catch (const std::exception& e) {
    ffi.log(QString("Failed to read the trusted-devices switch: ") + e.what());
  }
  ffi.dialogManager().dismissAll();
  report(ffi, ffi.dialogManager().show([&](DialogClose close) -> QWidget* {
    auto* content = new QWidget;
    content->setMinimumWidth(kFormWidth);
    content->setMaximumWidth(kPromptWidth);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    auto trust = std::make_shared<bool>(false);
    // The code-ready flag gates OK: set to the field's readiness on every change.
    struct Gate {
      QPointer<QPushButton> ok;
      QPointer<Dialog2FaField> field;
      void update() const {
        if (ok && field) ok->setEnabled(field->isReady());
      }
    };
    auto gate = std::make_shared<Gate>();
    auto* field = new Dialog2FaField(
        sessionScheduler(ffi), tr, [gate] { gate->update(); }, [gate] { gate->update(); },
        translate(tr, "Verification code"));
    gate->field = field;
    field->setObjectName("twoFactorCode");
    col->addWidget(field);
    if (trustAllowed) {
      auto* box = new QCheckBox(translate(tr, "Trust this device").replace("&", "&&"));
      box->setObjectName("trustThisDevice");
      QObject::connect(box, &QCheckBox::toggled, box, [trust](bool on) { *trust = on; });
      col->addWidget(box);
    }
    auto cancel = closingConnection(ffi)(close);
    QPointer<Dialog2FaField> guard = field;
    auto submit = [weak, close, guard, trust] {
      const QString code = guard ? guard->code() : QString();
      auto f = weak.lock();
      if (f) sessionBind(*f).sessionSend2Fa(f->sessionId, s8(code), *trust);  // as FFI.send2FA, unawaited
      close(std::nullopt);
      if (f) showLoggingIn(*f);
    };
    auto* okButton = dialogButton(tr, "OK", submit);
    okButton->setProperty("role", "ok");
    okButton->setEnabled(false);
    gate->ok = okButton;
    auto* cancelButton = dialogButton(tr, "Cancel", cancel, true);
    cancelButton->setProperty("role", "cancel");
    return new CustomAlertDialog(plain(translate(tr, "enter-2fa-title"), "dialogTitle"), content,
                                 {cancelButton, okButton}, submit, cancel);
  }));
}

void wrongPasswordDialog(FFI& ffi, const QString& type, const QString& title, const QString& text) {
  const auto tr = sessionTranslate(ffi);
  ffi.dialogManager().dismissAll();
  auto retry = [weak = WeakFfi(ffi.weak_from_this())](DialogClose close) {
    return [weak, close] {
      close(std::nullopt);
      if (auto f = weak.lock()) enterPasswordDialog(*f);
    };
  };
  auto cancel = closingConnection(ffi);
  showBox(
      ffi, std::nullopt, type, title, text,
      [&](DialogClose close) -> std::vector<QWidget*> {
        return {dialogButton(tr, "Cancel", cancel(close), true), dialogButton(tr, "Retry", retry(close))};
      },
      retry, cancel);
}

void showWaitAcceptDialog(FFI& ffi, const QString& type, const QString& title, const QString& text) {
  const auto tr = sessionTranslate(ffi);
  ffi.dialogManager().dismissAll();
  auto cancel = closingConnection(ffi);
  showBox(
      ffi, std::nullopt, type, title, text,
      [&](DialogClose close) -> std::vector<QWidget*> { return {dialogButton(tr, "Cancel", cancel(close), true)}; },
      nullptr, cancel);
}

void showOnBlockDialog(FFI& ffi, const QString& type, const QString& title, const QString& text) {
  const QString sid = sessionIdText(ffi);
  auto& dm = ffi.dialogManager();
  if (dm.existing(waitUacTag(sid)) || dm.existing(requestElevationTag(sid))) return;
  const auto tr = sessionTranslate(ffi);
  const QString body =
      translate(tr, text) + (type.contains("uac") ? "\n" : "\n\n") + translate(tr, "request_elevation_tip");
  auto wait = [](DialogClose close) { return [close] { close(std::nullopt); }; };
  auto request = [weak = WeakFfi(ffi.weak_from_this())](DialogClose close) {
    return [weak, close] {
      close(std::nullopt);
      if (auto f = weak.lock()) showRequestElevationDialog(*f);
    };
  };
  showBox(
      ffi, sid + "-" + type, type, title, body,
      [&](DialogClose close) -> std::vector<QWidget*> {
        return {dialogButton(tr, "Wait", wait(close), true), dialogButton(tr, "Request Elevation", request(close))};
      },
      request, wait);
}

void showElevationError(FFI& ffi, const QString& type, const QString& title, const QString& text) {
  const auto tr = sessionTranslate(ffi);
  auto cancel = [](DialogClose close) { return [close] { close(std::nullopt); }; };
  auto retry = [weak = WeakFfi(ffi.weak_from_this())](DialogClose close) {
    return [weak, close] {
      close(std::nullopt);
      if (auto f = weak.lock()) showRequestElevationDialog(*f);
    };
  };
  const bool canRetry = text != "No permission";
  showBox(
      ffi, sessionIdText(ffi) + "-" + type, type, title, text,
      [&](DialogClose close) -> std::vector<QWidget*> {
        std::vector<QWidget*> out{dialogButton(tr, "Cancel", cancel(close), true)};
        if (canRetry) out.push_back(dialogButton(tr, "Retry", retry(close)));
        return out;
      },
      // Without Retry, Enter does nothing, as in the other boxes of Cancel alone.
      canRetry ? std::function<std::function<void()>(DialogClose)>(retry) : nullptr, cancel);
}

QString relayHintTag(const QString& sessionId, const QString& type) { return sessionId + "-" + type; }

void showRelayHintDialog(FFI& ffi, const QString& type, const QString& title, const QString& text) {
  const auto tr = sessionTranslate(ffi);
  const QString body = relayHintText(tr, text);
  auto closeAll = closingConnection(ffi);
  auto reconnect = [weak = WeakFfi(ffi.weak_from_this())](bool forceRelay) {
    return [weak, forceRelay] {
      if (auto f = weak.lock()) f->ffiModel->reconnect(f->dialogManager(), f->sessionId, forceRelay);
    };
  };
  auto green = [](QPushButton* b, bool filled) {
    b->setProperty("buttonColor", "green");
    b->setStyleSheet(filled ? "QPushButton { background: rgb(76,175,80); color: white; }"
                            : "QPushButton { color: rgb(76,175,80); border: 1px solid rgb(76,175,80); }");
    return b;
  };
  auto shown = ffi.dialogManager().show(
      [&](DialogClose close) -> QWidget* {
        std::vector<QWidget*> row{dialogButton(tr, "Close", closeAll(close), true)};
        if (type == "relay-hint") row.push_back(green(dialogButton(tr, "Connect via relay", reconnect(true), true), false));
        row.push_back(dialogButton(tr, "Retry", reconnect(false)));
        if (type == "relay-hint2") row.push_back(green(dialogButton(tr, "Connect via relay", reconnect(true)), true));
        // Enter does nothing here; Escape closes the connection.
        return new CustomAlertDialog(nullptr, boxContent(tr, type, title, body), row, nullptr, closeAll(close));
      },
      relayHintTag(sessionIdText(ffi), type));
  report(ffi, shown);
}

void showWaitingForImageDialog(FFI& ffi, const QString& type, const QString& title, const QString& text) {
  const auto tr = sessionTranslate(ffi);
  const QString tag = waitingForImageTag(sessionIdText(ffi));
  ffi.dialogManager().dismissByTag(tag);
  auto cancel = closingConnection(ffi);
  showBox(
      ffi, tag, type, title, text,
      [&](DialogClose close) -> std::vector<QWidget*> { return {dialogButton(tr, "Cancel", cancel(close), true)}; },
      nullptr, cancel);
}

std::optional<std::vector<WindowsSession>> parseWindowsSessions(const QString& json) {
  try {
    const auto list = nlohmann::json::parse(json.toStdString());
    if (!list.is_array()) return std::nullopt;
    std::vector<WindowsSession> out;
    for (const auto& item : list) {
      if (!item.is_object()) return std::nullopt;
      out.push_back({q(item.at("sid").get<std::string>()), q(item.at("name").get<std::string>())});
    }
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void showWindowsSessionsDialog(FFI& ffi, const QString& title, const QString& text, const QString& sessionsJson) {
  const auto tr = sessionTranslate(ffi);
  auto& dm = ffi.dialogManager();
  auto sessions = parseWindowsSessions(sessionsJson);
  if (!sessions) ffi.log("Failed to decode the Windows sessions: " + sessionsJson);
  dm.dismissAll();
  if (!sessions || sessions->empty()) {
    // Nothing to connect to: an error box whose Close ends the connection.
    auto closeAll = closingConnection(ffi);
    showBox(
        ffi, std::nullopt, "error", title, text,
        [&](DialogClose close) -> std::vector<QWidget*> { return {dialogButton(tr, "Close", closeAll(close))}; },
        nullptr, nullptr);
    return;
  }
  const WeakFfi weak = ffi.weak_from_this();
  report(ffi, dm.show([&](DialogClose close) -> QWidget* {
    auto* content = new QWidget;
    content->setMaximumWidth(kPromptWidth);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(msgboxContent(tr, "", title, text));
    auto* box = new QComboBox;
    box->setObjectName("windowsSessions");
    for (const auto& s : *sessions) box->addItem(s.name, s.sid);  // item texts are plain
    box->setCurrentIndex(0);
    col->addWidget(box);
    QPointer<QComboBox> chosen = box;
    auto connect = [weak, close, chosen, first = sessions->front().sid] {
      const QString sid = chosen ? chosen->currentData().toString() : first;
      if (auto f = weak.lock()) sessionBind(*f).sessionSendSelectedSessionId(f->sessionId, s8(sid));
      close(std::nullopt);
    };
    // Escape closes the box choosing nothing, as its close button would.
    return new CustomAlertDialog(nullptr, content, {dialogButton(tr, "Connect", connect)}, connect,
                                 [close] { close(std::nullopt); });
  }));
}

namespace {

constexpr const char* kSessionToast = "sessionToast";

// The one toast of a session window at a time.
class SessionToast : public QLabel {
 public:
  explicit SessionToast(QWidget* window) : QLabel(window) {
    setObjectName("toast");
    setProperty(kSessionToast, true);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent*) override { deleteLater(); }
};

}  // namespace

void showSessionToast(QWidget* window, Scheduler& scheduler, const QString& text, int durationMs, bool error) {
  if (window == nullptr) return;
  for (auto* old : window->findChildren<QLabel*>("toast", Qt::FindDirectChildrenOnly)) {
    if (!old->property(kSessionToast).toBool()) continue;
    old->hide();
    old->deleteLater();
  }
  auto* box = new SessionToast(window);
  box->setTextFormat(Qt::PlainText);
  box->setAlignment(Qt::AlignCenter);
  if (text.isEmpty()) {
    box->setProperty("toastKind", "loading");
    box->setText(glyphOr(box->font(), QString::fromUtf8("\u231B"), QString::fromUtf8("\u25D4")));
  } else {
    box->setProperty("toastKind", error ? "error" : "info");
    box->setText(text);
  }
  box->setStyleSheet(QString("QLabel#toast { background: %1; color: white; border-radius: 20px;"
                             " padding: 5px 20px; font-size: 18px; font-weight: 300; }")
                         .arg(error ? "rgb(224,79,95)" : "rgba(0,0,0,153)"));
  box->adjustSize();
  const QSize free = window->size() - box->size();
  box->move(free.width() / 2, static_cast<int>(free.height() * 0.9));
  box->show();
  box->raise();
  QPointer<QLabel> guard(box);
  scheduler.after(std::max(durationMs, 0), [guard] {
    if (guard) guard->deleteLater();
  });
}

QString screenshotFileName(int64_t seconds) { return QString("screenshot_%1.png").arg(seconds); }

namespace {

QCoro::Task<> saveScreenshot(WeakFfi weak, QString path) {
  auto ffi = weak.lock();
  if (!ffi) co_return;
  QString answer;
  try {
    auto saved = sessionBind(*ffi).sessionHandleScreenshot(ffi->sessionId, s8("0:" + path));
    ffi.reset();  // not held across the wait
    answer = q(co_await saved);
  } catch (const std::exception& e) {
    answer = e.what();
  }
  if (answer.isEmpty()) co_return;
  ffi = weak.lock();
  if (!ffi) co_return;
  auto ctx = msgBoxContextOf(*ffi);
  msgBox(ctx, sessionIdText(*ffi), "custom-nook-nocancel-hasclose-error", "Take screenshot", answer, "",
         ffi->dialogManager());
}

void discardScreenshot(FFI& ffi) { sessionBind(ffi).sessionHandleScreenshot(ffi.sessionId, "2"); }

// The save-file dialog, asynchronous: its answer arrives by signal.
void askScreenshotPath(FFI& ffi) {
  QWidget* parent = ffi.dialogManager().overlay();
  auto* dialog = new QFileDialog(parent, translate(sessionTranslate(ffi), "Save as") + "...");
  dialog->setObjectName("screenshotSaveDialog");
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setNameFilter("png (*.png)");
  // The user's pictures, or home without them: not the folder the app
  // happened to start in ("/" for one the system started).
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  dialog->setDirectory(!pictures.isEmpty() && QDir(pictures).exists() ? pictures : QDir::homePath());
  dialog->selectFile(screenshotFileName(QDateTime::currentSecsSinceEpoch()));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto answered = std::make_shared<bool>(false);
  const WeakFfi weak = ffi.weak_from_this();
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [weak, answered](const QString& path) {
    *answered = true;
    saveScreenshot(weak, path);
  });
  QObject::connect(dialog, &QFileDialog::finished, dialog, [weak, answered](int) {
    if (!*answered) {
      if (auto f = weak.lock()) discardScreenshot(*f);
    }
    *answered = true;
  });
  dialog->open();
}

}  // namespace

void showScreenshotDialog(FFI& ffi) {
  const auto tr = sessionTranslate(ffi);
  auto& dm = ffi.dialogManager();
  dm.dismissAll();
  const QString type = "custom-nook-nocancel-hasclose";
  const WeakFfi weak = ffi.weak_from_this();
  report(ffi, dm.show(
                  [&](DialogClose) -> QWidget* {
                    auto saveAs = [weak] {
                      auto f = weak.lock();
                      if (!f) return;
                      f->dialogManager().dismissAll();
                      sessionScheduler(*f).after(0, [weak] {
                        if (auto later = weak.lock()) askScreenshotPath(*later);
                      });
                    };
                    auto copy = [weak] {
                      auto f = weak.lock();
                      if (!f) return;
                      sessionBind(*f).sessionHandleScreenshot(f->sessionId, "1");
                      f->dialogManager().dismissAll();
                    };
                    auto cancel = [weak] {
                      auto f = weak.lock();
                      if (!f) return;
                      discardScreenshot(*f);
                      f->dialogManager().dismissAll();
                    };
                    std::vector<QWidget*> row{dialogButton(tr, translate(tr, "Save as") + "...", saveAs),
                                              dialogButton(tr, "Copy to clipboard", copy),
                                              dialogButton(tr, "Cancel", cancel, true)};
                    // Neither Enter nor Escape acts here.
                    return new CustomAlertDialog(nullptr,
                                                 boxContent(tr, type, "Take screenshot", "screenshot-action-tip"), row,
                                                 nullptr, [] {});
                  },
                  QString(kScreenshotTag)));
}

QStringList getPrinterNames(bridge::KelvoranImpl& bind) {
  QStringList out;
  try {
    const auto list = nlohmann::json::parse(bind.mainGetPrinterNames());
    const QString own = q(bind.mainGetAppNameSync()) + " Printer";
    if (!list.is_array()) return out;
    for (const auto& n : list)
      if (n.is_string() && q(n.get<std::string>()) != own) out << q(n.get<std::string>());
  } catch (const std::exception&) {
  }
  return out;
}

int printerListHeight(int printers) { return std::clamp(30 * printers, 90, 240); }

PrinterOptions PrinterOptions::load(bridge::KelvoranImpl& bind) {
  PrinterOptions o;
  o.printerNames = getPrinterNames(bind);
  const std::string actionKey(keys::local::kPrinterIncommingJobAction);
  const std::string nameKey(keys::local::kPrinterSelectedName);
  o.action = q(bind.mainGetLocalOption(actionKey));
  if (o.action != "dismiss" && o.action != "selected") o.action = "";
  o.printerName = q(bind.mainGetLocalOption(nameKey));
  if (o.action == "selected" && !o.printerNames.contains(o.printerName)) {
    bind.mainSetLocalOption(actionKey, "");
    o.printerName = o.printerNames.isEmpty() ? QString() : o.printerNames.front();
    bind.mainSetLocalOption(nameKey, s8(o.printerName));
    o.action = "";
  }
  return o;
}

namespace {

struct PrintState {
  bool remember = false;
  bool dontShowAgain = false;
  QString printer;
  QString mode;  // "" or "selected"
  QPointer<QListWidget> list;
  void paintRows() const {
    if (!list) return;
    for (int i = 0; i < list->count(); ++i) {
      auto* item = list->item(i);
      const bool chosen = item->text() == printer;
      item->setBackground(chosen ? QColor(33, 150, 243, mode == "selected" ? 255 : 128) : QColor(238, 238, 238));
      item->setForeground(chosen && mode == "selected" ? QColor(Qt::white) : QColor(Qt::black));
    }
  }
};

}  // namespace

void showPrinterRequestDialog(FFI& ffi, int jobId, const QString& path) {
  const auto tr = sessionTranslate(ffi);
  const WeakFfi weak = ffi.weak_from_this();
  report(ffi, ffi.dialogManager().show([&](DialogClose close) -> QWidget* {
    auto& bind = sessionBind(ffi);
    const auto options = PrinterOptions::load(bind);
    auto st = std::make_shared<PrintState>();
    st->remember = option2bool(key(keys::local::kAllowPrinterDialogSave),
                               q(bind.mainGetLocalOption(std::string(keys::local::kAllowPrinterDialogSave))));
    st->printer = options.printerName;
    st->mode = options.action == "dismiss" ? QString() : options.action;

    auto* content = new QWidget;
    content->setMaximumWidth(kPromptWidth + 48);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(plain(translate(tr, "print-incoming-job-confirm-tip"), "printTip"));
    auto* group = new QButtonGroup(content);
    auto* byDefault = new QRadioButton(translate(tr, "use-the-default-printer-tip").replace("&", "&&"));
    byDefault->setObjectName("printDefault");
    auto* bySelected = new QRadioButton(translate(tr, "use-the-selected-printer-tip").replace("&", "&&"));
    bySelected->setObjectName("printSelected");
    group->addButton(byDefault);
    group->addButton(bySelected);
    (st->mode == "selected" ? bySelected : byDefault)->setChecked(true);
    col->addWidget(byDefault);
    col->addWidget(bySelected);
    auto* list = new QListWidget;
    list->setObjectName("printerList");
    list->setFixedSize(kPromptWidth, printerListHeight(static_cast<int>(options.printerNames.size())));
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (const auto& name : options.printerNames) {
      auto* item = new QListWidgetItem(name);  // list items are plain text
      item->setSizeHint(QSize(kPromptWidth, 30));
      list->addItem(item);
    }
    st->list = list;
    st->paintRows();
    col->addWidget(list);
    QObject::connect(list, &QListWidget::itemClicked, list, [st](QListWidgetItem* item) {
      if (st->mode != "selected") return;
      st->printer = item->text();
      st->paintRows();
    });
    QObject::connect(byDefault, &QRadioButton::toggled, list, [st](bool on) {
      if (!on) return;
      st->mode = "";
      st->paintRows();
    });
    QObject::connect(bySelected, &QRadioButton::toggled, list, [st](bool on) {
      if (!on) return;
      st->mode = "selected";
      st->paintRows();
    });
    auto* save = new QCheckBox(translate(tr, "save-settings-tip").replace("&", "&&"));
    save->setObjectName("printRemember");
    save->setChecked(st->remember);
    auto* bindp = &bind;
    QObject::connect(save, &QCheckBox::toggled, save, [st, bindp](bool on) {
      st->remember = on;
      bindp->mainSetLocalOption(std::string(keys::local::kAllowPrinterDialogSave), on ? "Y" : "N");
    });
    col->addWidget(save);
    auto* again = new QCheckBox(translate(tr, "dont-show-again-tip").replace("&", "&&"));
    again->setObjectName("printDontShowAgain");
    QObject::connect(again, &QCheckBox::toggled, again, [st](bool on) { st->dontShowAgain = on; });
    col->addWidget(again);

    auto ok = [weak, close, st, jobId, path] {
      auto f = weak.lock();
      if (!f) return;
      auto& b = sessionBind(*f);
      const QString name = st->mode == "selected" ? st->printer : QString();
      b.sessionPrinterResponse(f->sessionId, jobId, s8(path), s8(name));
      if (st->remember || st->dontShowAgain) {
        b.mainSetLocalOption(std::string(keys::local::kPrinterSelectedName), s8(name));
        b.mainSetLocalOption(std::string(keys::local::kPrinterIncommingJobAction), s8(st->mode));
      }
      if (st->dontShowAgain) b.mainSetLocalOption(std::string(keys::local::kAllowPrinterAutoPrint), "Y");
      close(std::nullopt);
    };
    auto cancel = [bindp, close, st] {
      if (st->dontShowAgain) bindp->mainSetLocalOption(std::string(keys::local::kPrinterIncommingJobAction), "dismiss");
      close(std::nullopt);
    };
    return new CustomAlertDialog(plain(translate(tr, "Incoming Print Job"), "dialogTitle"), content,
                                 {dialogButton(tr, "OK", ok), dialogButton(tr, "Cancel", cancel, true)}, ok, cancel);
  }));
}

QCoro::Task<> clientClose(FFI& ffi) {
  const WeakFfi weak = ffi.weak_from_this();
  if (allowAskForNoteAtEndOfConnection(&ffi, true)) {
    const bool cancelled = co_await showConnEndAuditDialogCloseCanceled(ffi);
    if (auto f = weak.lock(); f && !cancelled) closeSession(*f);
    co_return;
  }
  MsgBoxOptions options;
  options.onSubmit = [weak] {
    if (auto f = weak.lock()) closeSession(*f);
  };
  auto ctx = msgBoxContextOf(ffi);
  msgBox(ctx, sessionIdText(ffi), "info", "Close", "Are you sure to close the connection?", "", ffi.dialogManager(),
         options);
}

}  // namespace ui::common

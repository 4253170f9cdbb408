#include "common/widgets/login.h"

#include <deque>

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/theme.h"
#include "common/widgets/code_fields.h"
#include "common/widgets/dialog_fields.h"
#include "generated_bridge/wait_gone.h"

namespace ui::common {

namespace {

using Json = nlohmann::json;

constexpr const char* kPasswordOp = "kelvoran";

QString q(const std::string& s) { return QString::fromStdString(s); }

QLabel* plainLabel(const QString& text, QWidget* parent, const char* name = nullptr) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  if (name) l->setObjectName(name);
  return l;
}

// Fits a shown dialog card to its changed content, centred in its mask.
void relayout(QWidget* card) {
  if (card == nullptr || card->parentWidget() == nullptr) return;
  QWidget* mask = card->parentWidget();
  card->adjustSize();
  const QSize s = card->sizeHint().boundedTo(mask->size());
  card->resize(s);
  card->move((mask->width() - s.width()) / 2, (mask->height() - s.height()) / 2);
}

// Refits a card whenever its content's layout changes (fields shown or
// hidden, the provider list arriving).
class CardFitter : public QObject {
 public:
  explicit CardFitter(QWidget* card) : QObject(card), _card(card) { card->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == _card && event->type() == QEvent::LayoutRequest && !_queued) {
      _queued = true;
      QMetaObject::invokeMethod(
          this,
          [this] {
            _queued = false;
            relayout(_card);
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  QPointer<QWidget> _card;
  bool _queued = false;
};

QProgressBar* thinProgress(QWidget* parent, const char* name) {
  auto* p = new QProgressBar(parent);
  p->setObjectName(name);
  p->setRange(0, 0);
  p->setTextVisible(false);
  p->setFixedHeight(3);
  p->hide();
  return p;
}

}  // namespace

// Waits for a dialog of the manager to complete (nullopt: dismissed).
struct DialogResult {
  DialogWait wait;
};
namespace {

// Runs operations strictly one after another, in the order they were queued.
// A waiter ends in WaitGone when its turn can no longer come (the window's
// clock went before it ran).
class SerialQueue {
 public:
  QCoro::Task<> acquire() {
    if (!_busy) {
      _busy = true;
      co_return;
    }
    auto turn = _waiters.turn();
    co_await turn;
  }
  void release(Scheduler& s) {
    if (_waiters.empty()) {
      _busy = false;
      for (const auto& idle : _idleWaiters.takeAll()) s.after(0, idle);
      return;
    }
    s.after(0, _waiters.takeFirst());
  }
  WaitLine::Turn idle() { return _idleWaiters.turn(!_busy); }

 private:
  bool _busy = false;
  WaitLine _waiters;
  WaitLine _idleWaiters;
};

}  // namespace

// The one open login dialog's outcome, for the callers that came meanwhile.
struct LoginService::Pending {
  OnceWait<std::optional<bool>> outcome;
};

OidcProviderBranding oidcProviderBranding(const QString& name) {
  const QString lower = name.toLower();
  if (lower == "azure") return {"Microsoft", "microsoft"};
  if (lower == "github") return {"GitHub", "github"};
  if (lower == "gitlab") return {"GitLab", "gitlab"};
  return {toCapitalized(name), lower};
}

QString builtinIconKey(const QString& key) {
  constexpr const char* kKnown[] = {"github", "gitlab", "google", "apple", "okta", "facebook", "azure", "auth0", "microsoft"};
  for (const char* k : kKnown)
    if (key == QLatin1String(k)) return key;
  return QString("default");
}

namespace {

// The built-in image of a key: a round badge in the key's colour with its
// initial ("default": a person's outline).
QPixmap builtinIcon(const QString& key, qreal dpr) {
  QPixmap pm(QSize(kProviderIconPx, kProviderIconPx) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(1, 1, kProviderIconPx - 2, kProviderIconPx - 2);
  if (key == "default") {
    p.setPen(QPen(QColor(0x60, 0x60, 0x60), 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r);
    p.drawEllipse(QRectF(7, 4.5, 6, 6));
    p.drawArc(QRectF(4.5, 11, 11, 9), 20 * 16, 140 * 16);
    return pm;
  }
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(str2color(key)));
  p.drawEllipse(r);
  p.setPen(Qt::white);
  QFont f = p.font();
  f.setBold(true);
  f.setPixelSize(11);
  p.setFont(f);
  p.drawText(r, Qt::AlignCenter, key.left(1).toUpper());
  return pm;
}

}  // namespace

QPixmap providerIcon(const QString& iconKey, const std::optional<QString>& svg, qreal dpr) {
  if (svg && !svg->isEmpty() && svg->size() <= kMaxProviderIconBytes) {
    QSvgRenderer renderer(svg->toUtf8());
    if (renderer.isValid()) {
      QPixmap pm(QSize(kProviderIconPx, kProviderIconPx) * dpr);
      pm.setDevicePixelRatio(dpr);
      pm.fill(Qt::transparent);
      QPainter p(&pm);
      renderer.render(&p, QRectF(0, 0, kProviderIconPx, kProviderIconPx));
      return pm;
    }
  }
  return builtinIcon(builtinIconKey(iconKey), dpr);
}

// One open login dialog.
struct LoginService::DialogState : std::enable_shared_from_this<LoginService::DialogState> {
  UserModel& user;
  OverlayDialogManager& dm;
  Scheduler& scheduler;
  CoreTranslate tr;
  LoginCalls calls;

  bool hidePasswordLogin = false;
  std::optional<QString> usernameMsg, passwordMsg;
  bool isInProgress = false;
  Observable<QString> curOP;
  std::vector<Json> loginOptions;
  struct OptionsError {
    QString text;
    bool request = false;
  };
  std::optional<OptionsError> loginOptionsError;
  bool isLoadingLoginOptions = false;
  DialogClose close;
  bool dialogClosed = false;
  QString tag;

  // The identity-provider controller.
  SerialQueue queue;
  int attemptSeq = 0;
  bool controllerClosed = false;
  bool isCancelling = false;

  struct ProviderView {
    QString name;
    std::optional<QString> icon;
    QPointer<QWidget> box;
    QPointer<QPushButton> button;
    QPointer<QWidget> status;
    QPointer<QLabel> stateLabel, hintLabel, errorLabel;
    QPointer<QToolButton> urlBox;
    QPointer<QLabel> urlFull;
    std::unique_ptr<ScopedTimer> poll;
    bool isQuerying = false;
    int attempt = 0;
    QString stateMsg, failedMsg, url;
    bool expanded = false;
    std::shared_ptr<std::function<void()>> pollTick;
  };
  using ViewPtr = std::shared_ptr<ProviderView>;
  std::vector<ViewPtr> providers;

  QPointer<QWidget> root;
  QPointer<DialogTextField> username;
  QPointer<PasswordWidget> password;
  QPointer<QProgressBar> progress;
  QPointer<QPushButton> loginButton;
  QPointer<QWidget> providerArea;
  QPointer<QScrollArea> providerScroll;

  // The provider list is as high as its buttons (at most 300 px, scrolling
  // beyond) plus the status of the sign-in under way, which it keeps in
  // view: the address to copy is never behind a scroll.
  void fitProviderList() {
    if (!providerScroll || !providerScroll->widget()) return;
    QWidget* status = nullptr;
    for (const auto& p : providers)
      if (p->status && !p->status->isHidden()) status = p->status;
    const int width = providerScroll->width();
    auto heightOf = [width](QWidget* w) { return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height(); };
    const int height = std::min(heightOf(providerScroll->widget()), 300 + (status ? heightOf(status) : 0));
    providerScroll->setMinimumHeight(height);
    if (status) {
      providerScroll->widget()->adjustSize();
      providerScroll->ensureWidgetVisible(status, 0, 0);
    }
  }

  DialogState(UserModel& u, OverlayDialogManager& d, Scheduler& s, CoreTranslate t, LoginCalls c)
      : user(u), dm(d), scheduler(s), tr(std::move(t)), calls(std::move(c)) {}

  QString t(const QString& key) const { return translate(tr, key); }
  void log(const QString& line) const {
    if (user.calls().log) user.calls().log(line);
  }

  // --- the form ---
  void refreshForm() {
    if (username) username->setErrorText(usernameMsg);
    if (password) password->setErrorText(passwordMsg);
    if (progress) progress->setVisible(isInProgress);
    if (loginButton) loginButton->setEnabled(curOP.get().isEmpty() && !isInProgress);
    for (auto& p : providers) refreshProvider(*p);
    relayout(root);
  }

  QCoro::Task<> onLogin() {
    auto self = shared_from_this();
    if (!curOP.get().isEmpty() || isInProgress || hidePasswordLogin || !username || !password) co_return;
    const QString name = username->edit()->text();
    const QString pass = password->edit()->text();
    if (name.isEmpty()) {
      usernameMsg = t("Username missed");
      refreshForm();
      co_return;
    }
    if (pass.isEmpty()) {
      passwordMsg = t("Password missed");
      refreshForm();
      co_return;
    }
    curOP.set(kPasswordOp);
    isInProgress = true;
    refreshForm();
    try {
      LoginRequest request{.username = name, .password = pass, .type = "account"};
      request.id = co_await user.calls().getMyId();
      request.uuid = co_await user.calls().getUuid();
      request.deviceInfo = user.loginDeviceInfo();
      const LoginResponse response = co_await user.login(std::move(request));
      co_await handleLoginResponse(response, true, true);
    } catch (const RequestException& e) {
      passwordMsg = t(e.error());
    } catch (const std::exception& e) {
      passwordMsg = "Unknown Error: " + QString::fromUtf8(e.what());
    }
    curOP.set(QString());
    isInProgress = false;
    if (!dialogClosed) refreshForm();
  }

  void closeWith(std::optional<bool> result) {
    if (dialogClosed) return;
    if (close) close(result ? std::optional<QVariant>(QVariant(*result)) : std::nullopt);
  }

  QCoro::Task<> handleLoginResponse(LoginResponse response, bool store, bool withClose) {
    auto self = shared_from_this();
    const QString type = response.type.value_or(QString());
    if (type == "access_token") {
      if (!response.access_token) co_return;
      if (store) {
        co_await user.calls().setLocalOption("access_token", *response.access_token);
        const QString info = response.user ? q(response.user->toJson().dump()) : QString("{}");
        co_await user.calls().setLocalOption("user_info", info);
      }
      if (withClose) closeWith(true);
      co_return;
    }
    if (type == "email_check") {
      bool email;
      if (!response.tfa_type || *response.tfa_type == "email_check") email = true;
      else if (*response.tfa_type == "tfa_check") email = false;
      else {
        passwordMsg = "Failed, bad tfa type from server";
        if (!dialogClosed) refreshForm();
        co_return;
      }
      isInProgress = false;
      if (!dialogClosed) refreshForm();
      const bool signedIn = co_await verificationCodeDialog(response.user, response.secret, email);
      // A sign-in finished with the code closes the login dialog as signed in.
      if (signedIn && withClose) closeWith(true);
      co_return;
    }
    passwordMsg = "Failed, bad response from server";
    if (!dialogClosed) refreshForm();
  }

  // --- the verification-code dialog ---
  // Shows the code dialog (not a coroutine: its lambdas copy shared state,
  // which GCC 12 mishandles inside one); nullptr when it could not be shown.
  std::shared_ptr<DialogResult> showVerificationCodeDialog(std::optional<UserPayload> payload,
                                                           std::optional<QString> secret, bool email);
  QCoro::Task<bool> verificationCodeDialog(std::optional<UserPayload> payload, std::optional<QString> secret, bool email) {
    return awaitSignedIn(shared_from_this(), showVerificationCodeDialog(std::move(payload), std::move(secret), email));
  }
  static QCoro::Task<bool> awaitSignedIn(std::shared_ptr<DialogState> keep, std::shared_ptr<DialogResult> result) {
    if (!result) co_return false;
    DialogWait closed = result->wait;
    const auto value = co_await closed;
    co_return value && value->toBool();
  }

  // --- provider list ---
  QCoro::Task<> fetchLoginOptions() {
    auto self = shared_from_this();
    isLoadingLoginOptions = true;
    rebuildProviderArea();
    try {
      auto list = co_await user.queryOidcLoginOptions();
      loginOptions = std::move(list);
      loginOptionsError.reset();
    } catch (const RequestException& e) {
      log("queryOidcLoginOptions failed: " + QString::fromUtf8(e.what()));
      loginOptionsError = OptionsError{QString::fromUtf8(e.what()), true};
    } catch (const std::exception& e) {
      log("queryOidcLoginOptions failed: " + QString::fromUtf8(e.what()));
      loginOptionsError = OptionsError{QString::fromUtf8(e.what()), false};
    }
    isLoadingLoginOptions = false;
    if (!dialogClosed) rebuildProviderArea();
  }

  void rebuildProviderArea();
  QWidget* buildProviderView(const ViewPtr& view, QWidget* parent);
  void refreshProvider(ProviderView& view);

  // --- controller ---
  bool canStart() const { return !controllerClosed && !isCancelling; }
  bool isCurrent(int seq, const QString& name) const {
    return !controllerClosed && seq == attemptSeq && curOP.get() == name;
  }
  QCoro::Task<bool> start(QString name);
  QCoro::Task<bool> cancelCurrent(QString name);
  QCoro::Task<> closeController();

  // --- one provider's attempt ---
  bool viewCurrent(const ProviderView& v, int attempt) const {
    return !dialogClosed && v.attempt == attempt && curOP.get() == v.name;
  }
  QCoro::Task<> press(ViewPtr view);
  void beginPolling(ViewPtr view, int attempt);
  QCoro::Task<> query(ViewPtr view, int attempt);
  void readState(ProviderView& view, int attempt, const QString& text);
  QCoro::Task<> attemptFailed(ViewPtr view, int attempt, QString action, QString error);
  void oidcCompleted(const Json& authBody);
};

std::shared_ptr<DialogResult> LoginService::DialogState::showVerificationCodeDialog(std::optional<UserPayload> payload,
                                                                                    std::optional<QString> secret,
                                                                                    bool email) {
  auto self = shared_from_this();
  auto result = std::make_shared<DialogResult>();
  struct CodeState {
    bool isInProgress = false;
    std::optional<QString> errorText;
    QPointer<ValidationField> field;
    QPointer<QProgressBar> progress;
    QPointer<QPushButton> verify;
    QPointer<QWidget> card;
    DialogClose close;
    bool closed = false;
  };
  auto cs = std::make_shared<CodeState>();
  auto isReady = [cs, email] {
    if (!cs->field) return false;
    if (email) return cs->field->code().size() == 6;
    return static_cast<Dialog2FaField*>(cs->field.data())->isReady();
  };
  auto redraw = [cs, isReady] {
    if (cs->closed) return;
    if (cs->field) cs->field->setErrorText(cs->errorText);
    if (cs->progress) cs->progress->setVisible(cs->isInProgress);
    if (cs->verify) cs->verify->setEnabled(isReady() && !cs->isInProgress);
    relayout(cs->card);
  };
  std::weak_ptr<DialogState> weak = self;
  auto onVerify = [weak, cs, redraw, isReady, payload, secret, email]() {
    auto st = weak.lock();
    if (!st || cs->isInProgress || !isReady()) return;
    [](std::shared_ptr<DialogState> st, std::shared_ptr<CodeState> cs, std::function<void()> redraw,
       std::optional<UserPayload> payload, std::optional<QString> secret, bool email) -> QCoro::Task<> {
      cs->isInProgress = true;
      redraw();
      const QString code = cs->field ? cs->field->code() : QString();
      try {
        LoginRequest request{.username = payload ? std::optional(payload->name) : std::nullopt, .type = "email_code"};
        request.id = co_await st->user.calls().getMyId();
        request.uuid = co_await st->user.calls().getUuid();
        request.verificationCode = code;
        if (!email) request.tfaCode = code;
        request.secret = secret;
        request.deviceInfo = st->user.loginDeviceInfo();
        const LoginResponse response = co_await st->user.login(std::move(request));
        if (response.type == QString("access_token")) {
          if (response.access_token) {
            co_await st->user.calls().setLocalOption("access_token", *response.access_token);
            if (!cs->closed && cs->close) cs->close(QVariant(true));
            co_return;
          }
        } else {
          cs->errorText = "Failed, bad response from server";
        }
      } catch (const RequestException& e) {
        cs->errorText = st->t(e.error());
      } catch (const std::exception& e) {
        cs->errorText = "Unknown Error: " + QString::fromUtf8(e.what());
      }
      cs->isInProgress = false;
      redraw();
    }(st, cs, redraw, payload, secret, email);
  };
  DialogDone onDone = [done = dialogDone(result->wait), cs](std::optional<QVariant> v) {
    cs->closed = true;
    done(std::move(v));
  };
  const auto shown = dm.show(
      [&](DialogClose close) -> QWidget* {
        cs->close = close;
        auto* content = new QWidget;
        content->setObjectName("verification-code-dialog");
        content->setMaximumWidth(300);
        auto* col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        if (email && payload) {
          auto* mail = new DialogTextField("Email", {}, false, content);
          mail->setObjectName("verification-email");
          mail->edit()->setText(payload->email);
          mail->edit()->setReadOnly(true);
          if (QIcon::hasThemeIcon("mail-message"))
            mail->edit()->addAction(QIcon::fromTheme("mail-message"), QLineEdit::LeadingPosition);
          col->addWidget(mail);
        }
        if (email) col->addSpacing(8);
        auto onChanged = [cs, redraw] {
          cs->errorText.reset();
          redraw();
        };
        ValidationField* field;
        if (email) field = new DialogEmailCodeField(scheduler, tr, onChanged, onVerify, content);
        else field = new Dialog2FaField(scheduler, tr, onChanged, onVerify, std::nullopt, content);
        field->setObjectName("verification-code");
        cs->field = field;
        col->addWidget(field);
        cs->progress = thinProgress(content, "verification-progress");
        col->addWidget(cs->progress);
        auto cancel = [cs] {
          if (cs->close) cs->close(std::nullopt);
        };
        auto* cancelButton = dialogButton(tr, "Cancel", cancel, true);
        auto* verify = dialogButton(tr, "Verify", onVerify);
        verify->setObjectName("verify-button");
        cs->verify = verify;
        auto* title = plainLabel(t("Verification code"), nullptr);
        auto* dialog = new CustomAlertDialog(title, content, {cancelButton, verify}, onVerify, cancel);
        cs->card = dialog;
        new CardFitter(dialog);
        redraw();
        return dialog;
      },
      std::nullopt, onDone);
  if (!shown) return nullptr;
  return result;
}

// --- provider area ---

void LoginService::DialogState::rebuildProviderArea() {
  if (!providerArea) return;
  auto* layout = providerArea->layout();
  // Keep the running views' widgets when only the list's state changed.
  // The old widgets leave the card at once, not when they are deleted.
  while (auto* item = layout->takeAt(0)) {
    if (auto* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  for (auto& p : providers)
    if (p->poll) p->poll->cancel();
  providers.clear();
  providerScroll = nullptr;
  auto* area = providerArea.data();
  if (!loginOptionsError) {
    if (!loginOptions.empty()) {
      auto* block = new QWidget(area);
      block->setObjectName("login-providers");
      auto* col = new QVBoxLayout(block);
      col->setContentsMargins(0, 0, 0, 0);
      col->addSpacing(8);
      if (!hidePasswordLogin) {
        auto* orLabel = plainLabel(t("or"), block, "login-or");
        orLabel->setAlignment(Qt::AlignCenter);
        col->addWidget(orLabel);
      }
      col->addSpacing(8);
      auto* scroll = new QScrollArea(block);
      scroll->setFrameShape(QFrame::NoFrame);
      scroll->setWidgetResizable(true);
      scroll->setFixedWidth(216);
      scroll->setFocusPolicy(Qt::NoFocus);  // its buttons are the stops; Tab scrolls them into view
      // The list shows the card's own background in either theme.
      scroll->setStyleSheet("QScrollArea { background: transparent; }");
      scroll->viewport()->setAutoFillBackground(false);
      // Made inside the dialog, so that its widgets know the theme they are built in.
      auto* list = new QWidget(scroll);
      list->setObjectName("login-provider-list");
      list->setAutoFillBackground(false);
      list->setStyleSheet("#login-provider-list { background: transparent; }");
      auto* listCol = new QVBoxLayout(list);
      listCol->setContentsMargins(0, 0, 0, 0);
      bool first = true;
      for (const auto& entry : loginOptions) {
        // Entries without a text "name" cannot be started: skipped.
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) continue;
        auto view = std::make_shared<ProviderView>();
        view->name = q(entry["name"].get<std::string>());
        if (entry.contains("icon") && entry["icon"].is_string()) view->icon = q(entry["icon"].get<std::string>());
        view->poll = std::make_unique<ScopedTimer>(scheduler);
        if (!first) {
          auto* line = new QFrame(list);
          line->setFrameShape(QFrame::HLine);
          line->setFrameShadow(QFrame::Plain);
          line->setFixedWidth(200);
          line->setStyleSheet("color: palette(mid);");
          listCol->addWidget(line);
        }
        first = false;
        listCol->addWidget(buildProviderView(view, list));
        providers.push_back(std::move(view));
      }
      listCol->addStretch();
      scroll->setWidget(list);
      providerScroll = scroll;
      fitProviderList();
      col->addWidget(scroll, 0, Qt::AlignHCenter);
      layout->addWidget(block);
    } else if (hidePasswordLogin && isLoadingLoginOptions) {
      auto* p = thinProgress(area, "login-options-progress");
      p->show();
      layout->addWidget(p);
    } else if (hidePasswordLogin) {
      auto* l = plainLabel(t("username-login-disabled-oidc-unavailable"), area, "login-oidc-unavailable");
      l->setWordWrap(true);
      layout->addWidget(l);
    }
  } else if (isLoadingLoginOptions) {
    auto* p = thinProgress(area, "login-options-progress");
    p->show();
    layout->addWidget(p);
    auto* retry = dialogButton(tr, "Retry", {});
    retry->setObjectName("login-options-retry");
    retry->setEnabled(false);
    layout->addWidget(retry);
  } else {
    if (!loginOptionsError->request) layout->addWidget(plainLabel(t("network_error_tip"), area, "login-network-tip"));
    std::weak_ptr<DialogState> weak = weak_from_this();
    auto* retry = dialogButton(tr, "Retry", [weak] {
      if (auto st = weak.lock()) st->fetchLoginOptions();
    });
    retry->setObjectName("login-options-retry");
    layout->addWidget(retry);
    auto* err = plainLabel(loginOptionsError->text, area, "login-options-error");
    err->setWordWrap(true);
    err->setTextInteractionFlags(Qt::TextSelectableByMouse);
    keepErrorColour(err, err, "font-size: 12px;");
    layout->addWidget(err);
  }
  // The new widgets show now, not a turn later, so that the card is fitted
  // to them before it paints: else it shows them once squashed into its old size.
  for (int i = 0; i < layout->count(); ++i)
    if (auto* w = layout->itemAt(i)->widget(); w && !w->testAttribute(Qt::WA_WState_ExplicitShowHide)) w->show();
  relayout(root);
}

QWidget* LoginService::DialogState::buildProviderView(const ViewPtr& shared, QWidget* parent) {
  ProviderView& view = *shared;
  auto* box = new QWidget(parent);
  box->setObjectName("oidc-view-" + view.name);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 2, 0, 2);
  const auto branding = oidcProviderBranding(view.name);
  auto* button = new QPushButton(box);
  button->setObjectName("oidc-" + view.name);
  button->setFlat(true);
  button->setFixedSize(200, 36);
  const QColor bg = QColor::fromRgba(str2color(view.name, 0x7F));
  button->setStyleSheet(QString("QPushButton { background-color: rgba(%1,%2,%3,%4); border: none; border-radius: 4px; }"
                                "QPushButton:disabled { color: palette(mid); }")
                            .arg(bg.red()).arg(bg.green()).arg(bg.blue()).arg(bg.alpha()));
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(5, 0, 5, 0);
  row->setSpacing(0);
  auto* icon = new QLabel(button);
  icon->setObjectName("oidc-icon");
  icon->setFixedWidth(30);
  icon->setAlignment(Qt::AlignCenter);
  icon->setPixmap(providerIcon(branding.iconKey, view.icon, button->devicePixelRatioF()));
  row->addWidget(icon);
  row->addSpacing(5);
  auto* label = plainLabel(t("Continue with {" + branding.displayName + "}"), button, "oidc-label");
  label->setAlignment(Qt::AlignCenter);
  QFont f = label->font();
  const int room = 200 - 10 - 35;
  while (QFontMetrics(f).horizontalAdvance(label->text()) > room && f.pointSizeF() > 6) f.setPointSizeF(f.pointSizeF() - 0.5);
  label->setFont(f);
  row->addWidget(label, 1);
  view.button = button;
  col->addWidget(button, 0, Qt::AlignHCenter);

  auto* status = new QWidget(box);
  status->setObjectName("oidc-status-" + view.name);
  auto* sc = new QVBoxLayout(status);
  sc->setContentsMargins(0, 4, 0, 0);
  view.stateLabel = plainLabel({}, status, "oidc-state");
  view.stateLabel->setWordWrap(true);
  view.stateLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  view.stateLabel->setStyleSheet("font-size: 12px;");
  sc->addWidget(view.stateLabel);
  view.hintLabel = plainLabel(t("Browser didn't open? Use the url below to sign in."), status, "oidc-hint");
  view.hintLabel->setAlignment(Qt::AlignCenter);
  view.hintLabel->setWordWrap(true);
  view.hintLabel->setStyleSheet("font-size: 11px;");
  sc->addWidget(view.hintLabel);
  view.urlBox = new QToolButton(status);
  view.urlBox->setObjectName("oidc-url");
  view.urlBox->setMinimumHeight(28);
  view.urlBox->setFixedWidth(200);
  // The theme's colours (a sheet's palette() colours are the application's, light in either theme).
  const QPalette look = themePalette(windowIsDark(parent));
  view.urlBox->setStyleSheet(QString("QToolButton { border: 1px solid %1; border-radius: 4px; color: %2;"
                                     " text-decoration: underline; text-align: left; padding: 2px 4px; }")
                                 .arg(look.color(QPalette::Mid).name(), look.color(QPalette::Link).name()));
  view.urlBox->setToolTip(t("Copy to clipboard"));
  sc->addWidget(view.urlBox);
  view.urlFull = plainLabel({}, status, "oidc-url-full");
  view.urlFull->setWordWrap(true);
  view.urlFull->setTextInteractionFlags(Qt::TextSelectableByMouse);
  view.urlFull->setFixedWidth(200);
  sc->addWidget(view.urlFull);
  view.errorLabel = plainLabel({}, status, "oidc-failed");
  view.errorLabel->setWordWrap(true);
  view.errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  keepErrorColour(view.errorLabel, view.errorLabel,
                  "font-size: 12px; background-color: rgba(211,47,47,0.12); border-radius: 4px; padding: 4px;");
  sc->addWidget(view.errorLabel);
  view.status = status;
  col->addWidget(status);

  std::weak_ptr<DialogState> weak = weak_from_this();
  std::weak_ptr<ProviderView> wv = shared;
  QObject::connect(button, &QPushButton::clicked, button, [weak, wv] {
    auto st = weak.lock();
    auto v = wv.lock();
    if (st && v) st->press(v);
  });
  QObject::connect(view.urlBox, &QToolButton::clicked, view.urlBox, [weak, wv] {
    auto st = weak.lock();
    auto v = wv.lock();
    if (!st || !v) return;
    const QString url = v->url;
    v->expanded = true;
    st->refreshProvider(*v);
    if (st->dialogClosed || st->curOP.get() != v->name || url.isEmpty()) return;
    try {
      if (st->calls.copyToClipboard) st->calls.copyToClipboard(url);
      if (st->calls.showToast) st->calls.showToast(st->t("Copied"));
    } catch (const std::exception& e) {
      st->log(QString("Failed to copy OIDC authentication URL (%1)").arg(typeid(e).name()));
      if (st->calls.showToast) st->calls.showToast(st->t("Failed"));
    }
  });
  refreshProvider(view);
  return box;
}

void LoginService::DialogState::refreshProvider(ProviderView& v) {
  if (!v.status) return;
  const QString& op = curOP.get();
  if (!op.isEmpty() && op != v.name) v.failedMsg.clear();  // a failure stays until another sign-in starts
  if (v.button) v.button->setEnabled(op != kPasswordOp && canStart());
  const bool mine = op == v.name;
  if (v.failedMsg.isEmpty() && !mine) {
    v.status->hide();
    fitProviderList();
    return;
  }
  v.status->show();
  const bool showState = !v.stateMsg.isEmpty() && v.failedMsg.isEmpty();
  v.stateLabel->setVisible(showState);
  v.stateLabel->setText(t(v.stateMsg));
  const bool hasUrl = showState && !v.url.isEmpty();
  v.hintLabel->setVisible(hasUrl);
  v.urlBox->setVisible(hasUrl && !v.expanded);
  v.urlFull->setVisible(hasUrl && v.expanded);
  if (hasUrl) {
    v.urlBox->setText(v.urlBox->fontMetrics().elidedText(v.url, Qt::ElideRight, 188));
    v.urlFull->setText(v.url);
  }
  v.errorLabel->setVisible(!v.failedMsg.isEmpty());
  v.errorLabel->setText(t(v.failedMsg));
  fitProviderList();
}

// --- controller ---

QCoro::Task<bool> LoginService::DialogState::start(QString name) {
  auto self = shared_from_this();
  if (!canStart()) co_return false;
  const int seq = ++attemptSeq;
  curOP.set(name);
  co_await queue.acquire();
  struct Release {
    DialogState* s;
    ~Release() { s->queue.release(s->scheduler); }
  } release{this};
  if (!isCurrent(seq, name)) co_return false;
  co_await calls.accountAuthCancel();
  if (!isCurrent(seq, name)) co_return false;
  co_await calls.accountAuth(name);
  co_return isCurrent(seq, name);
}

QCoro::Task<bool> LoginService::DialogState::cancelCurrent(QString name) {
  auto self = shared_from_this();
  if (!canStart() || curOP.get() != name) co_return false;
  const int seq = ++attemptSeq;
  isCancelling = true;
  std::exception_ptr error;
  bool current = false;
  co_await queue.acquire();
  try {
    co_await calls.accountAuthCancel();
    current = isCurrent(seq, name);
  } catch (const WaitGone&) {
    throw;  // the window went: nothing more runs
  } catch (...) {
    error = std::current_exception();
  }
  queue.release(scheduler);
  isCancelling = false;
  if (error) std::rethrow_exception(error);
  co_return current;
}

QCoro::Task<> LoginService::DialogState::closeController() {
  auto self = shared_from_this();
  if (controllerClosed) co_return;
  const bool stop = !curOP.get().isEmpty() && curOP.get() != kPasswordOp;
  controllerClosed = true;
  ++attemptSeq;
  curOP.set(QString());
  auto cancel = [this]() -> QCoro::Task<> {
    try {
      co_await calls.accountAuthCancel();
    } catch (const std::exception& e) {
      log("Failed to cancel account authentication " + QString::fromUtf8(e.what()));
    }
  };
  if (stop) co_await cancel();
  co_await queue.idle();
  if (stop) co_await cancel();
}

// --- one provider's attempt ---

QCoro::Task<> LoginService::DialogState::press(ViewPtr v) {
  auto self = shared_from_this();
  if (!canStart()) co_return;
  v->poll->cancel();
  const int attempt = ++v->attempt;
  v->url.clear();
  v->stateMsg = "Waiting account auth";
  v->failedMsg.clear();
  v->expanded = false;
  bool started = false;
  QString error;
  try {
    started = co_await start(v->name);
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  if (!error.isEmpty()) {
    co_await attemptFailed(v, attempt, "start account authentication", error);
    co_return;
  }
  refreshForm();
  if (!started) co_return;
  if (viewCurrent(*v, attempt)) beginPolling(v, attempt);
}

void LoginService::DialogState::beginPolling(ViewPtr v, int attempt) {
  v->poll->cancel();
  std::weak_ptr<DialogState> weak = weak_from_this();
  std::weak_ptr<ProviderView> wv = v;
  // Queries at once, then every second; the view holds the tick.
  auto tick = std::make_shared<std::function<void()>>();
  std::weak_ptr<std::function<void()>> again = tick;
  *tick = [weak, wv, attempt, again] {
    auto st = weak.lock();
    auto v = wv.lock();
    if (!st || !v) return;
    if (!st->viewCurrent(*v, attempt)) {
      v->poll->cancel();
      return;
    }
    v->poll->start(kOidcPollMs, [again] {
      if (auto t = again.lock()) (*t)();
    });
    if (!v->isQuerying) st->query(v, attempt);
  };
  v->pollTick = tick;
  (*tick)();
}

QCoro::Task<> LoginService::DialogState::query(ViewPtr v, int attempt) {
  auto self = shared_from_this();
  v->isQuerying = true;
  QString text, error;
  try {
    text = co_await calls.accountAuthResult();
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  v->isQuerying = false;
  if (!error.isEmpty()) {
    co_await attemptFailed(v, attempt, "query account authentication", error);
    co_return;
  }
  try {
    readState(*v, attempt, text);
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  if (!error.isEmpty()) co_await attemptFailed(v, attempt, "query account authentication", error);
}

void LoginService::DialogState::readState(ProviderView& v, int attempt, const QString& text) {
  if (!viewCurrent(v, attempt) || text.isEmpty()) return;
  const Json j = Json::parse(text.toStdString(), nullptr, false);
  if (j.is_null()) return;
  if (!j.is_object()) throw std::runtime_error("the sign-in state is not a JSON object");
  auto str = [&](const char* key, bool required) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
      if (required) throw std::runtime_error(std::string("the sign-in state has no \"") + key + "\"");
      return QString();
    }
    if (!it->is_string()) throw std::runtime_error(std::string("type error: \"") + key + "\" is not a text");
    return q(it->get<std::string>());
  };
  QString stateMsg = str("state_msg", true);
  const QString failedMsg = str("failed_msg", true);
  const QString url = str("url", false);
  bool launched = false;
  if (auto it = j.find("url_launched"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) throw std::runtime_error("type error: \"url_launched\" is not a flag");
    launched = it->get<bool>();
  }
  if (stateMsg == "Requesting account auth" && url.isEmpty()) stateMsg = "Waiting account auth";
  if (auto it = j.find("auth_body"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) throw std::runtime_error("type error: \"auth_body\" is not an object");
    v.poll->cancel();
    ++v.attempt;
    v.url.clear();
    curOP.set(QString());
    oidcCompleted(*it);
    return;
  }
  const bool newUrl = v.url.isEmpty() && !url.isEmpty();
  if (stateMsg != v.stateMsg || failedMsg != v.failedMsg || newUrl) {
    v.stateMsg = stateMsg;
    v.failedMsg = failedMsg;
    if (newUrl) {
      v.url = url;
      v.expanded = false;
    }
    if (!failedMsg.isEmpty()) {
      ++v.attempt;
      v.url.clear();
      v.poll->cancel();
      curOP.set(QString());
    }
    refreshForm();
  }
  if (newUrl && failedMsg.isEmpty() && !launched) {
    // Only http(s) addresses are opened.
    if (!isOpenableLink(url) || !calls.openUrl || !calls.openUrl(url)) log("Failed to open OIDC authentication URL");
  }
}

QCoro::Task<> LoginService::DialogState::attemptFailed(ViewPtr v, int attempt, QString action, QString error) {
  auto self = shared_from_this();
  log("Failed to " + action + " " + error);
  if (!viewCurrent(*v, attempt)) co_return;
  v->poll->cancel();
  v->failedMsg = "Failed";
  refreshForm();
  try {
    const bool cancelled = co_await cancelCurrent(v->name);
    if (cancelled && viewCurrent(*v, attempt)) {
      ++v->attempt;
      v->url.clear();
      curOP.set(QString());
      refreshForm();
    }
  } catch (const std::exception& e) {
    log("Failed to cancel account authentication " + QString::fromUtf8(e.what()));
  }
}

void LoginService::DialogState::oidcCompleted(const Json& authBody) {
  std::optional<LoginResponse> response;
  try {
    response = user.getLoginResponseFromAuthBody(authBody);
  } catch (const std::exception& e) {
    log("Failed to parse oidc login body " + QString::fromUtf8(e.what()));
  }
  closeWith(true);
  if (response) handleLoginResponse(*response, false, false);  // not awaited: the dialog has gone
}

// --- the service ---

LoginService::LoginService(UserModel& user, OverlayDialogManager& dialogs, Scheduler& scheduler, CoreTranslate tr,
                           LoginCalls calls)
    : _user(user), _dialogs(dialogs), _scheduler(scheduler), _tr(std::move(tr)), _calls(std::move(calls)) {}

LoginService::~LoginService() = default;

// A dialog whose window went before it closed is not open.
bool LoginService::isOpen() const { return _pending && !_pending->outcome.gone(); }

QCoro::Task<std::optional<bool>> LoginService::loginDialog() {
  if (isOpen()) {
    auto same = _pending->outcome;
    co_return co_await same;
  }
  auto pending = std::make_shared<Pending>();
  _pending = pending;
  const auto settle = pending->outcome.settler();  // dropped unrun when the window goes
  std::optional<bool> result;
  try {
    result = co_await open(pending);
  } catch (const WaitGone&) {
    throw;  // the window went: nothing more runs
  } catch (...) {
    result.reset();
  }
  if (_pending == pending) _pending.reset();
  _scheduler.after(0, [settle, result] { settle(result); });
  co_return result;
}

std::shared_ptr<LoginService::DialogState> LoginService::show(std::shared_ptr<DialogResult>& result) {
  auto st = std::make_shared<DialogState>(_user, _dialogs, _scheduler, _tr, _calls);
  st->hidePasswordLogin = _calls.getBuildinOption && _calls.getBuildinOption("hide-account-password-login") == "Y";
  st->isLoadingLoginOptions = st->hidePasswordLogin;
  std::weak_ptr<DialogState> weakState = st;
  std::function<void(const QString&)> onOp = [weakState](const QString&) {
    if (auto s = weakState.lock(); s && !s->dialogClosed) s->refreshForm();
  };
  st->curOP.listen(onOp);
  QString prefill;
  if (auto info = _user.getLocalUserInfo(); info && info->contains("name") && (*info)["name"].is_string())
    prefill = q((*info)["name"].get<std::string>());
  result = std::make_shared<DialogResult>();
  DialogDone onDone = [done = dialogDone(result->wait), st](std::optional<QVariant> v) {
    st->dialogClosed = true;
    done(std::move(v));
  };
  const auto shown = _dialogs.show(
      [&](DialogClose close) -> QWidget* {
        st->close = close;
        auto* content = new QWidget;
        content->setObjectName("login-dialog");
        content->setMinimumWidth(400);
        auto* col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        std::weak_ptr<DialogState> weak = st;
        auto submit = [weak] {
          if (auto s = weak.lock()) s->onLogin();
        };
        if (!st->hidePasswordLogin) {
          auto* name = new DialogTextField(st->t("Username"), {}, false, content);
          name->setObjectName("login-username");
          name->edit()->setText(prefill);
          if (QIcon::hasThemeIcon("avatar-default"))
            name->edit()->addAction(QIcon::fromTheme("avatar-default"), QLineEdit::LeadingPosition);
          auto* pass = new PasswordWidget(_scheduler, _tr, false, "Password", "Enter your password", content);
          pass->setObjectName("login-password");
          QObject::connect(name->edit(), &QLineEdit::textChanged, name, [weak] {
            auto s = weak.lock();
            if (s && s->usernameMsg) {
              s->usernameMsg.reset();
              s->refreshForm();
            }
          });
          QObject::connect(pass->edit(), &QLineEdit::textChanged, pass, [weak] {
            auto s = weak.lock();
            if (s && s->passwordMsg) {
              s->passwordMsg.reset();
              s->refreshForm();
            }
          });
          st->username = name;
          st->password = pass;
          col->addWidget(name);
          col->addWidget(pass);
          st->progress = thinProgress(content, "login-progress");
          col->addWidget(st->progress);
          auto* login = dialogButton(_tr, "Login", submit);
          login->setObjectName("login-button");
          login->setFixedSize(200, 38);
          st->loginButton = login;
          col->addWidget(login, 0, Qt::AlignHCenter);
          // Focus now and once more 100 ms later (the overlay may take it
          // first), but only from outside the form: a user who has typed
          // and pressed Tab by then keeps their place.
          name->edit()->setFocus();
          QPointer<QLineEdit> edit = name->edit();
          QPointer<QWidget> form = content;
          _scheduler.after(kLoginRefocusMs, [edit, form] {
            if (!edit || !form) return;
            QWidget* focused = QApplication::focusWidget();
            if (focused && form->isAncestorOf(focused)) return;
            edit->setFocus();
          });
        }
        auto* providerArea = new QWidget(content);
        providerArea->setObjectName("login-provider-area");
        auto* pl = new QVBoxLayout(providerArea);
        pl->setContentsMargins(0, 0, 0, 0);
        st->providerArea = providerArea;
        col->addWidget(providerArea);
        st->rebuildProviderArea();
        st->refreshForm();

        auto cancel = [weak] {
          if (auto s = weak.lock()) {
            s->isInProgress = false;
            s->closeWith(false);
          }
        };
        auto* titleRow = new QWidget;
        auto* titleLayout = new QHBoxLayout(titleRow);
        titleLayout->setContentsMargins(0, 0, 0, 0);
        titleLayout->addWidget(plainLabel(st->t("Login"), titleRow), 1);
        auto* closeButton = new QToolButton(titleRow);
        closeButton->setObjectName("login-close");
        closeButton->setText(QString::fromUtf8("\u2715"));
        closeButton->setAutoRaise(true);
        closeButton->setStyleSheet("QToolButton { border: none; padding: 2px 6px; }"
                                   "QToolButton:hover { background-color: #E81123; color: white; }");
        QObject::connect(closeButton, &QToolButton::clicked, closeButton, cancel);
        titleLayout->addWidget(closeButton);
        // Enter signs in with the form; without it Enter does nothing.
        std::function<void()> onSubmit = st->hidePasswordLogin ? std::function<void()>([] {}) : std::function<void()>(submit);
        auto* card = new CustomAlertDialog(titleRow, content, {}, onSubmit, cancel);
        st->root = card;
        new CardFitter(card);
        return card;
      },
      std::nullopt, onDone);
  if (!shown) {
    if (_user.calls().log) _user.calls().log("Failed to show the login dialog: " + shown.error());
    return nullptr;
  }
  st->tag = *shown;
  // The card's fields take their final size once polished and shown.
  std::function<void()> fit = [weakState] {
    if (auto s = weakState.lock(); s && !s->dialogClosed) relayout(s->root);
  };
  _scheduler.after(0, fit);
  std::function<void()> fetch = [weakState] {
    if (auto s = weakState.lock(); s && !s->dialogClosed) s->fetchLoginOptions();
  };
  _scheduler.after(0, fetch);
  return st;
}

QCoro::Task<std::optional<bool>> LoginService::open(std::shared_ptr<Pending>) {
  std::shared_ptr<DialogResult> result;
  auto st = show(result);
  if (!st) co_return std::nullopt;
  DialogWait closed = result->wait;
  const auto value = co_await closed;
  for (auto& p : st->providers)
    if (p->poll) p->poll->cancel();
  co_await st->closeController();
  std::optional<bool> out;
  if (value) out = value->toBool();
  if (out) co_await _user.updateOtherModels();
  co_return out;
}

}  // namespace ui::common

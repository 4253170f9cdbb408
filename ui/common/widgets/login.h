// The login dialog: the user-name and password form (unless the build hides
// it) and the identity providers the API server announces, the second step
// of a sign-in (e-mail or authenticator code) in a verification-code dialog
// above it, and the result for its caller. One dialog per window engine:
// a second loginDialog call while one is open waits for the same result.
#pragma once

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "base/scheduler.h"
#include "common/common.h"
#include "common/widgets/dialog.h"
#include "models/user_model.h"

namespace ui::common {

// What the dialog needs of its window besides the user model's calls.
struct LoginCalls {
  std::function<QString(const QString& key)> getBuildinOption;
  // The core's identity-provider sign-in (one at a time).
  std::function<QCoro::Task<>(QString op)> accountAuth;  // remember-me on
  std::function<QCoro::Task<>()> accountAuthCancel;
  std::function<QCoro::Task<QString>()> accountAuthResult;
  // Opens an http(s) address in the browser; false when it could not.
  std::function<bool(const QString& url)> openUrl;
  std::function<void(const QString& text)> copyToClipboard;  // throws when refused
  std::function<void(const QString& text)> showToast;
};

inline constexpr int64_t kOidcPollMs = 1000;
inline constexpr int64_t kLoginRefocusMs = 100;
inline constexpr int kProviderIconPx = 20;
inline constexpr qsizetype kMaxProviderIconBytes = 64 * 1024;

// Display name and icon key of a provider name.
struct OidcProviderBranding {
  QString displayName;
  QString iconKey;
};
OidcProviderBranding oidcProviderBranding(const QString& name);
// The icon key kept for the built-in images, else "default".
QString builtinIconKey(const QString& key);
// The provider's icon: the server's SVG (capped, drawn at 20 px) or the
// built-in image of the key.
QPixmap providerIcon(const QString& iconKey, const std::optional<QString>& svg, qreal devicePixelRatio = 1.0);

// A dialog's completion, awaited by the login flows.
struct DialogResult;

class LoginService {
 public:
  LoginService(UserModel& user, OverlayDialogManager& dialogs, Scheduler& scheduler, CoreTranslate tr,
               LoginCalls calls);
  ~LoginService();

  // true: signed in (password, verification code or provider); false:
  // cancelled; nullopt: closed by the dialog manager without a value.
  QCoro::Task<std::optional<bool>> loginDialog();
  bool isOpen() const;

  struct Pending;
  struct DialogState;

 private:
  QCoro::Task<std::optional<bool>> open(std::shared_ptr<Pending> pending);
  // Shows the dialog (not a coroutine: its lambdas copy shared state).
  std::shared_ptr<DialogState> show(std::shared_ptr<DialogResult>& result);

  UserModel& _user;
  OverlayDialogManager& _dialogs;
  Scheduler& _scheduler;
  CoreTranslate _tr;
  LoginCalls _calls;
  std::shared_ptr<Pending> _pending;
};

}  // namespace ui::common

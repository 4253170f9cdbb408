// UserModel: the signed-in account of one window - its observable user
// name, display name, avatar, admin flag and the error of the last refresh,
// the bearer token and user record kept in the local options "access_token"
// and "user_info", and the account's requests to the API server: sign in
// ("/api/login"), re-read the current user ("/api/currentUser"), sign out
// ("/api/logout") and the identity-provider list ("/api/login-options").
// Server JSON is read strictly: a reply that is not an object, or a key of
// the wrong type, is a failure with a clear message and changes nothing.
// Tokens, passwords and codes never reach the log.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "base/state_model.h"

namespace ui {

// The error of an API request: the HTTP status (0 when a 200 reply carried
// an "error") and the server's "error" text.
class RequestException : public std::runtime_error {
 public:
  RequestException(int statusCode, QString error);
  int statusCode() const { return _statusCode; }
  const QString& error() const { return _error; }

 private:
  int _statusCode;
  QString _error;
};

enum class UserStatus { kDisabled, kNormal, kUnverified };
QString userStatusText(UserStatus s);  // "UserStatus.kNormal"

struct UserPayload {
  QString name, displayName, avatar, email;
  UserStatus status = UserStatus::kNormal;
  bool isAdmin = false;

  // Throws std::runtime_error on a value of the wrong type.
  static UserPayload fromJson(const nlohmann::json& j);
  // "name", "display_name", "avatar", "status", in this order.
  nlohmann::ordered_json toJson() const;
  nlohmann::ordered_json toGroupCacheJson() const;
  QString displayNameOrName() const;
};

struct LoginRequest {
  std::optional<QString> username{}, password{};
  QString id{}, uuid{};
  bool autoLogin = true;
  QString type;
  std::optional<QString> verificationCode{}, tfaCode{}, secret{};
  nlohmann::ordered_json deviceInfo = nlohmann::ordered_json::object();
  nlohmann::ordered_json toJson() const;
};

struct LoginResponse {
  std::optional<QString> access_token, type, tfa_type, secret;
  std::optional<UserPayload> user;
  // Throws std::runtime_error on a value of the wrong type.
  static LoginResponse fromJson(const nlohmann::json& j);
};

// One identity provider of "/api/login-options": "name" and, optionally, "icon" (SVG).
using OidcProviderEntry = nlohmann::json;

struct ApiResponse {
  int statusCode = 0;
  QByteArray body;
  QString reasonPhrase;
};

// What the model needs of its window: the core's options and identity, the
// HTTP service, the clock, the log and the other account models.
struct UserCalls {
  std::function<bool()> isDisableAccount;
  std::function<QString(const QString& key)> getLocalOption;
  std::function<QCoro::Task<>(QString key, QString value)> setLocalOption;
  std::function<QCoro::Task<QString>()> getApiServer;
  std::function<QCoro::Task<QString>()> getMyId;
  std::function<QCoro::Task<QString>()> getUuid;
  std::function<QString()> getLoginDeviceInfo;
  // method "get" or "post"; no headers = the service's default headers.
  // Throws (std::exception) when the request itself fails.
  std::function<QCoro::Task<ApiResponse>(QString method, QString url, std::optional<std::map<QString, QString>> headers,
                                         std::optional<QString> body)>
      request;
  std::function<std::map<QString, QString>()> httpHeaders;  // "Authorization": "Bearer " + token
  // Runs fn once, ms milliseconds from now, on the window's clock.
  std::function<void(int64_t ms, std::function<void()> fn)> after;
  std::function<void(const QString& line)> log;
  std::function<void(const QString& text)> toastError;
  std::function<QString(const QString& text)> showLoading;  // the loading dialog's tag
  std::function<void(const QString& tag)> closeLoading;
  std::function<QString(const QString& key)> translate;
  // The address-book and group models (pull: skipped while signed out or
  // while networkError is set; reset: empties them).
  std::function<QCoro::Task<>()> pullAddressBook;
  std::function<QCoro::Task<>()> pullGroups;
  std::function<QCoro::Task<>()> resetAddressBook;
  std::function<QCoro::Task<>()> resetGroups;
};

inline constexpr int64_t kLogoutLimitMs = 2000;

class UserModel {
 public:
  UserModel();
  explicit UserModel(UserCalls calls);
  void bind(UserCalls calls) { _calls = std::move(calls); }
  bool bound() const { return static_cast<bool>(_calls.request); }

  Observable<QString> userName, displayName, avatar;
  Observable<bool> isAdmin{false};
  Observable<QString> networkError;
  Observable<bool> isServerError{false};

  bool isLogin() const { return !userName.get().isEmpty(); }
  // True while a "/api/currentUser" request is in flight (one window's).
  bool refreshing() const { return _refreshing; }

  QCoro::Task<> refreshCurrentUser();
  QCoro::Task<> reset(bool resetOther = false);
  QCoro::Task<> logOut(std::optional<QString> apiServer = std::nullopt);
  QCoro::Task<LoginResponse> login(LoginRequest request);
  LoginResponse getLoginResponseFromAuthBody(const nlohmann::json& body);
  QCoro::Task<> updateOtherModels();
  std::optional<nlohmann::json> getLocalUserInfo() const;
  QCoro::Task<std::vector<OidcProviderEntry>> queryOidcLoginOptions();

  // Work started and not awaited (stores, a sign-out's late request, a
  // reset after 401 or 400) that has not ended yet.
  int pendingWork() const { return *_pending; }

  // The device info object for a login request (empty when unreadable).
  nlohmann::ordered_json loginDeviceInfo() const;
  const UserCalls& calls() const { return _calls; }

 private:
  void parseAndUpdateUser(const UserPayload& user);
  void updateLocalUserInfo();
  void log(const QString& line) const;
  void detach(QCoro::Task<> task);

  UserCalls _calls;
  std::shared_ptr<int> _pending = std::make_shared<int>(0);
  bool _refreshing = false;
};

}  // namespace ui

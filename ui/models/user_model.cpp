#include "models/user_model.h"

#include <coroutine>
#include <memory>

#include "generated_bridge/wait_gone.h"
#include "models/counted_task.h"

namespace ui {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

std::string s8(const QString& s) { return s.toStdString(); }
QString q(const std::string& s) { return QString::fromStdString(s); }

// A text or null (absent) under key; anything else is a type error.
std::optional<QString> optText(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::runtime_error(std::string("type error: \"") + key + "\" is not a text");
  return q(it->get<std::string>());
}

QString text(const Json& j, const char* key) { return optText(j, key).value_or(QString()); }

// The body as JSON; the error names the failure without quoting the reply
// (it may hold a token).
Json parseBody(const QByteArray& body) {
  try {
    return Json::parse(QString::fromUtf8(body).toStdString());
  } catch (const Json::parse_error& e) {
    throw std::runtime_error("the reply is not JSON (at byte " + std::to_string(e.byte) + ")");
  }
}

Json parseObject(const QByteArray& body) {
  Json j = parseBody(body);
  if (!j.is_object()) throw std::runtime_error(std::string("the reply is not a JSON object but ") + j.type_name());
  return j;
}

QString errorText(const Json& value) { return value.is_string() ? q(value.get<std::string>()) : q(value.dump()); }

QString exceptionText(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Waits for a task for at most ms: the task's failure, or the time-out's,
// or none when it succeeded in time (a late end is dropped). The wait ends in
// WaitGone when both the task and the limit go unrun (the window went).
using Race = OnceWait<std::exception_ptr>;

// Made outside the coroutine: GCC 12 mishandles lambdas that copy
// non-trivial captures inside one.
std::function<void()> limitReached(Race::Settle settle) {
  return [settle] { settle(std::make_exception_ptr(std::runtime_error("no reply within 2 s"))); };
}

QCoro::Task<> raceRequest(Race::Settle settle, QCoro::Task<ApiResponse> task) {
  std::exception_ptr error;
  try {
    co_await std::move(task);
  } catch (const WaitGone&) {
    throw;  // the window went: nothing more runs
  } catch (...) {
    error = std::current_exception();
  }
  settle(error);
}

}  // namespace

RequestException::RequestException(int statusCode, QString error)
    : std::runtime_error("RequestException, statusCode: " + std::to_string(statusCode) + ", error: " + s8(error)),
      _statusCode(statusCode),
      _error(std::move(error)) {}

QString userStatusText(UserStatus s) {
  switch (s) {
    case UserStatus::kDisabled: return "UserStatus.kDisabled";
    case UserStatus::kNormal: return "UserStatus.kNormal";
    case UserStatus::kUnverified: return "UserStatus.kUnverified";
  }
  return {};
}

UserPayload UserPayload::fromJson(const Json& j) {
  if (!j.is_object()) throw std::runtime_error(std::string("type error: the user is not an object but ") + j.type_name());
  UserPayload u;
  u.name = text(j, "name");
  u.displayName = text(j, "display_name");
  u.avatar = text(j, "avatar");
  u.email = text(j, "email");
  (void)optText(j, "note");
  (void)optText(j, "verifier");
  if (auto it = j.find("status"); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer()) throw std::runtime_error("type error: \"status\" is not an integer");
    const auto v = it->get<int64_t>();
    u.status = v == 0 ? UserStatus::kDisabled : v == -1 ? UserStatus::kUnverified : UserStatus::kNormal;
  }
  if (auto it = j.find("is_admin"); it != j.end()) u.isAdmin = it->is_boolean() && it->get<bool>();
  return u;
}

OrderedJson UserPayload::toJson() const {
  const int s = status == UserStatus::kDisabled ? 0 : status == UserStatus::kUnverified ? -1 : 1;
  return OrderedJson{{"name", s8(name)}, {"display_name", s8(displayName)}, {"avatar", s8(avatar)}, {"status", s}};
}

OrderedJson UserPayload::toGroupCacheJson() const {
  return OrderedJson{{"name", s8(name)}, {"display_name", s8(displayName)}};
}

QString UserPayload::displayNameOrName() const { return displayName.trimmed().isEmpty() ? name : displayName; }

OrderedJson LoginRequest::toJson() const {
  OrderedJson j = OrderedJson::object();
  if (username) j["username"] = s8(*username);
  if (password) j["password"] = s8(*password);
  j["id"] = s8(id);
  j["uuid"] = s8(uuid);
  j["autoLogin"] = autoLogin;
  j["type"] = s8(type);
  if (verificationCode) j["verificationCode"] = s8(*verificationCode);
  if (tfaCode) j["tfaCode"] = s8(*tfaCode);
  if (secret) j["secret"] = s8(*secret);
  j["deviceInfo"] = deviceInfo;
  return j;
}

LoginResponse LoginResponse::fromJson(const Json& j) {
  if (!j.is_object()) throw std::runtime_error(std::string("type error: the reply is not an object but ") + j.type_name());
  LoginResponse r;
  r.access_token = optText(j, "access_token");
  r.type = optText(j, "type");
  r.tfa_type = optText(j, "tfa_type");
  r.secret = optText(j, "secret");
  if (auto it = j.find("user"); it != j.end() && !it->is_null()) r.user = UserPayload::fromJson(*it);
  return r;
}

UserModel::UserModel() {
  userName.listen([this](const QString&) { networkError.set(QString()); });
}

UserModel::UserModel(UserCalls calls) : UserModel() { _calls = std::move(calls); }

void UserModel::detach(QCoro::Task<> task) { countWhileRunning(_pending, std::move(task)); }

void UserModel::log(const QString& line) const {
  if (_calls.log) _calls.log(line);
}

OrderedJson UserModel::loginDeviceInfo() const {
  const QString info = _calls.getLoginDeviceInfo ? _calls.getLoginDeviceInfo() : QString();
  auto j = OrderedJson::parse(s8(info), nullptr, false);
  if (j.is_object()) return j;
  log("Failed to decode get device info: " + QString(j.is_discarded() ? "not JSON" : "not a JSON object"));
  return OrderedJson::object();
}

std::optional<Json> UserModel::getLocalUserInfo() const {
  const QString stored = _calls.getLocalOption ? _calls.getLocalOption("user_info") : QString();
  if (stored.isEmpty()) return std::nullopt;
  auto j = Json::parse(s8(stored), nullptr, false);
  if (j.is_object()) return j;
  log("Failed to get local user info \"" + stored + "\": " + (j.is_discarded() ? "not JSON" : "not a JSON object"));
  return std::nullopt;
}

void UserModel::updateLocalUserInfo() {
  auto info = getLocalUserInfo();
  if (!info) return;
  auto textOf = [&](const char* key) {
    auto it = info->find(key);
    if (it == info->end() || it->is_null()) return QString();
    return it->is_string() ? q(it->get<std::string>()) : q(it->dump());
  };
  // The name last: who follows it finds the display name and avatar set.
  displayName.set(textOf("display_name"));
  avatar.set(textOf("avatar"));
  userName.set(textOf("name"));
}

void UserModel::parseAndUpdateUser(const UserPayload& user) {
  displayName.set(user.displayName);
  avatar.set(user.avatar);
  userName.set(user.name);  // last, as in updateLocalUserInfo
  isAdmin.set(user.isAdmin);
  if (_calls.setLocalOption) detach(_calls.setLocalOption("user_info", q(user.toJson().dump())));  // not awaited
}

QCoro::Task<> UserModel::updateOtherModels() {
  std::optional<QCoro::Task<>> ab, groups;
  if (_calls.pullAddressBook) ab.emplace(_calls.pullAddressBook());
  if (_calls.pullGroups) groups.emplace(_calls.pullGroups());
  if (ab) co_await std::move(*ab);
  if (groups) co_await std::move(*groups);
}

QCoro::Task<> UserModel::refreshCurrentUser() {
  if (!bound() || (_calls.isDisableAccount && _calls.isDisableAccount())) co_return;
  networkError.set(QString());
  isServerError.set(false);
  const QString token = _calls.getLocalOption("access_token");
  if (token.isEmpty()) {
    co_await updateOtherModels();
    co_return;
  }
  updateLocalUserInfo();
  const QString api = co_await _calls.getApiServer();
  const QString id = co_await _calls.getMyId();
  const QString uuid = co_await _calls.getUuid();
  const QString body = q(OrderedJson{{"id", s8(id)}, {"uuid", s8(uuid)}}.dump());
  if (_refreshing) co_return;
  _refreshing = true;
  try {
    std::optional<std::map<QString, QString>> headers =
        std::map<QString, QString>{{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
    const QString url = api + "/api/currentUser";
    std::optional<QString> payload = body;
    const ApiResponse response = co_await _calls.request("post", url, headers, payload);
    _refreshing = false;
    if (response.statusCode == 401 || response.statusCode == 400) {
      detach(reset(response.statusCode == 401));  // not awaited
    } else {
      Json j;
      if (response.statusCode == 200) {
        j = parseObject(response.body);
      } else {
        // Another status: only its "error" text is used, else "HTTP <status>".
        try {
          j = parseObject(response.body);
        } catch (const std::exception&) {
          j = Json::object();
        }
      }
      auto error = j.find("error");
      if (error != j.end() && !error->is_null()) {
        isServerError.set(true);
        networkError.set(errorText(*error));
        throw std::runtime_error(s8(errorText(*error)));
      }
      // Only a 200 carries a user record; any other status keeps the user.
      if (response.statusCode != 200) throw std::runtime_error("HTTP " + std::to_string(response.statusCode));
      parseAndUpdateUser(UserPayload::fromJson(j));
    }
  } catch (const std::exception& e) {
    log("Failed to refreshCurrentUser: " + exceptionText(e));
    if (networkError.get().isEmpty()) networkError.set(exceptionText(e));
  }
  _refreshing = false;
  co_await updateOtherModels();
}

QCoro::Task<> UserModel::reset(bool resetOther) {
  if (_calls.setLocalOption) {
    co_await _calls.setLocalOption("access_token", "");
    co_await _calls.setLocalOption("user_info", "");
  }
  if (resetOther) {
    if (_calls.resetAddressBook) co_await _calls.resetAddressBook();
    if (_calls.resetGroups) co_await _calls.resetGroups();
  }
  userName.set(QString());
  displayName.set(QString());
  avatar.set(QString());
}

QCoro::Task<> UserModel::logOut(std::optional<QString> apiServer) {
  const QString tag = _calls.showLoading ? _calls.showLoading(_calls.translate ? _calls.translate("Waiting") : "Waiting")
                                         : QString();
  try {
    QString server;
    if (apiServer) server = *apiServer;
    else server = co_await _calls.getApiServer();
    auto headers = _calls.httpHeaders ? _calls.httpHeaders() : std::map<QString, QString>{};
    headers["Content-Type"] = "application/json";
    const QString id = co_await _calls.getMyId();
    const QString uuid = co_await _calls.getUuid();
    const std::optional<QString> body = q(OrderedJson{{"id", s8(id)}, {"uuid", s8(uuid)}}.dump());
    const std::optional<std::map<QString, QString>> sent = headers;
    Race settled;  // a named local (GCC 12 and aggregates in co_await)
    detach(raceRequest(settled.settler(), _calls.request("post", server + "/api/logout", sent, body)));
    if (_calls.after) _calls.after(kLogoutLimitMs, limitReached(settled.settler()));
    const std::exception_ptr failed = co_await settled;
    if (failed) std::rethrow_exception(failed);
  } catch (const std::exception& e) {
    log("request /api/logout failed: err=" + exceptionText(e));
  }
  co_await reset(true);
  if (_calls.closeLoading && !tag.isEmpty()) _calls.closeLoading(tag);
}

LoginResponse UserModel::getLoginResponseFromAuthBody(const Json& body) {
  LoginResponse response;
  try {
    response = LoginResponse::fromJson(body);
  } catch (const std::exception& e) {
    log("login: jsonDecode LoginResponse failed: " + exceptionText(e));
    throw;
  }
  if (response.type == QString("access_token") && response.access_token && response.user)
    parseAndUpdateUser(*response.user);
  return response;
}

QCoro::Task<LoginResponse> UserModel::login(LoginRequest request) {
  const QString api = co_await _calls.getApiServer();
  const std::optional<QString> body = q(request.toJson().dump());
  const QString url = api + "/api/login";
  const std::optional<std::map<QString, QString>> noHeaders;
  const ApiResponse response = co_await _calls.request("post", url, noHeaders, body);
  Json j;
  try {
    j = parseObject(response.body);
  } catch (const std::exception& e) {
    log("login: jsonDecode resp body failed: " + exceptionText(e));
    if (response.statusCode != 200 && _calls.toastError) _calls.toastError("HTTP " + QString::number(response.statusCode));
    throw;
  }
  auto error = j.find("error");
  const bool hasError = error != j.end() && !error->is_null();
  if (response.statusCode != 200) throw RequestException(response.statusCode, hasError ? errorText(*error) : QString());
  if (hasError) throw RequestException(0, errorText(*error));
  co_return getLoginResponseFromAuthBody(j);
}

QCoro::Task<std::vector<OidcProviderEntry>> UserModel::queryOidcLoginOptions() {
  const QString api = (co_await _calls.getApiServer()).trimmed();
  if (api.isEmpty()) co_return std::vector<OidcProviderEntry>{};
  const QString url = api + "/api/login-options";
  const std::optional<std::map<QString, QString>> noHeaders;
  const std::optional<QString> noBody;
  const ApiResponse response = co_await _calls.request("get", url, noHeaders, noBody);
  if (response.statusCode < 200 || response.statusCode > 299)
    throw RequestException(response.statusCode,
                           response.reasonPhrase.isEmpty() ? QString("Request failed") : response.reasonPhrase);
  const Json list = parseBody(response.body);
  if (!list.is_array()) throw std::runtime_error("the login options are not a list");
  for (const auto& item : list)
    if (!item.is_string()) throw std::runtime_error("the login options are not a list of texts");
  for (const auto& item : list) {
    const auto& s = item.get_ref<const std::string&>();
    if (!s.starts_with("common-oidc/")) continue;
    Json entries;
    try {
      entries = Json::parse(s.substr(12));
    } catch (const Json::parse_error& e) {
      throw std::runtime_error("the common-oidc entry is not JSON (at byte " + std::to_string(e.byte) + ")");
    }
    if (!entries.is_array()) throw std::runtime_error("the common-oidc entry is not a list");
    co_return std::vector<OidcProviderEntry>(entries.begin(), entries.end());
  }
  std::vector<OidcProviderEntry> out;
  for (const auto& item : list) {
    const auto& s = item.get_ref<const std::string&>();
    if (s.starts_with("oidc/")) out.push_back(Json{{"name", s.substr(5)}});
  }
  co_return out;
}

}  // namespace ui

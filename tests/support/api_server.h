// A test API server on 127.0.0.1 (plain or HTTPS, on HttpServer): users and
// tokens, the e-mail-code and authenticator sign-in steps, the sign-in
// options and the identity-provider sign-ins, all in memory, with a journal
// of every request and fault switches per path. The routes of each area are
// registered from a file of their own (api_routes_<area>.cpp); an area keeps
// its records in State under the server's lock.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/api_ab_state.h"
#include "support/api_group_state.h"
#include "support/api_legacy_ab_state.h"
#include "support/http_server.h"

namespace qexa_test {

struct ApiRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // without the query
  std::string query;   // "a=1&b=2", empty when none
  std::multimap<std::string, std::string> headers;
  std::string body;
  std::string rawQuery{};  // the query as sent, in its order
  std::string header(const std::string& name) const;  // first value, case-insensitive; "" when absent
};

// What a path answers instead of its normal reply (or before it, for a delay).
struct ApiFault {
  enum class Body { normal, empty, jsonNull, notJson, oversized };
  int status = 0;    // 0 keeps the route's status
  int delayMs = 0;   // waits before answering (cut short when the server stops)
  Body body = Body::normal;
  static constexpr size_t kOversizedBytes = 17u << 20;
};

struct ApiUser {
  std::string name{}, password{}, displayName{}, email{}, avatar{};
  int status = 1;
  bool isAdmin = false;
  // The second sign-in step: "" none, "email_check" (code sent by e-mail) or
  // "tfa_check" (authenticator); the code that completes it.
  std::string secondStep{};
  std::string code = "123456";
  // The second step then answers "access_token" without a token.
  bool withholdToken = false;
};

// One route's reply; a JSON value or a raw text body.
struct ApiReply {
  int status = 200;
  std::optional<nlohmann::ordered_json> json;
  std::string raw;  // used when json is empty
};

class ApiServer {
 public:
  struct State {
    std::map<std::string, ApiUser> users;                // by name
    std::map<std::string, std::string> tokens;           // token -> user name
    std::map<std::string, std::string> pendingSecrets;   // secret -> user name
    std::vector<std::string> loginOptions;               // the texts of "/api/login-options"
    // Identity-provider sign-ins by code: the provider and, once completed, the user.
    struct Oidc {
      std::string op, user;
      bool completed = false;
      std::optional<nlohmann::ordered_json> replyOverride;  // answered instead of the login reply
    };
    std::map<std::string, Oidc> oidc;
    int nextId = 1;
    AbServerState ab;
    GroupServerState groups;
    LegacyAbServerState legacyAb;
  };

  ApiServer();
  explicit ApiServer(const connect_test::Certificates& certificates);
  ~ApiServer();

  void start();
  void stop();
  std::string url(std::string_view path = "") const { return _http.url(path); }
  int port() const { return _http.port(); }

  // Records: lock them with state() for reading or changing during a test.
  template <typename F>
  auto withState(F&& f) {
    std::lock_guard lock(_mutex);
    return f(_state);
  }
  void addUser(ApiUser user);
  std::string issueToken(const std::string& userName);  // a valid token of that user
  void setLoginOptions(std::vector<std::string> options);
  // Completes the identity-provider sign-in started for op with that user.
  void completeOidc(const std::string& op, const std::string& userName);

  void setFault(const std::string& path, ApiFault fault);
  void clearFaults();

  std::vector<ApiRequest> journal() const;
  std::vector<ApiRequest> journalOf(const std::string& path) const;
  // Waits until that many requests of path were served.
  bool waitFor(const std::string& path, size_t count, int timeoutMs = 10000) const;

  // For the area files: registers a handler that is journalled and faulted.
  using Handler = std::function<ApiReply(const ApiRequest& request, State& state)>;
  // gzipWhenAsked: every body of the route, faults included, goes gzipped
  // to a request that accepts gzip.
  void route(const std::string& method, const std::string& path, Handler handler, bool gzipWhenAsked = false);
  // How many replies of path went gzipped.
  int gzippedReplies(const std::string& path) const;
  // The user of the request's "Authorization: Bearer <token>", or nullptr.
  static const ApiUser* bearerUser(const ApiRequest& request, const State& state);
  std::string newToken(State& state, const std::string& prefix);

 private:
  void serve(const Handler& handler, const httplib::Request& req, httplib::Response& res, bool gzipWhenAsked = false);

  HttpServer _http;
  mutable std::mutex _mutex;
  mutable std::condition_variable _changed;
  State _state;
  std::map<std::string, ApiFault> _faults;
  std::vector<ApiRequest> _journal;
  bool _stopping = false;
  std::map<std::string, int> _gzipped;  // path -> replies sent gzipped
};

// The routes of each area (one file each).
void registerAccountRoutes(ApiServer& server);
void registerAddressBookRoutes(ApiServer& server);
void registerGroupRoutes(ApiServer& server);
void registerLegacyAbRoutes(ApiServer& server);

// The JSON user record the server answers.
nlohmann::ordered_json apiUserJson(const ApiUser& user);

}  // namespace qexa_test

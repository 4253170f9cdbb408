// The account routes of the test API server: sign-in with password, e-mail
// code or authenticator code, the current user, sign-out, the sign-in
// options and the identity-provider sign-ins.
#include "support/api_server.h"

namespace qexa_test {

namespace {

using Json = nlohmann::ordered_json;

ApiReply error(int status, const std::string& text) { return {status, Json{{"error", text}}, {}}; }

// Text that does not parse comes back as a discarded value instead of an exception; that and any
// non-object become {}, so the text() lookups on it just find nothing.
Json parsed(const std::string& body) {
  auto j = Json::parse(body, nullptr, false);
  return j.is_object() ? j : Json::object();
}

std::string text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Records the new token in state.tokens, where bearerUser() looks it up. Earlier tokens of the
// user stay valid, so one user can be signed in several times.
ApiReply signedIn(ApiServer& server, ApiServer::State& state, const ApiUser& user) {
  auto token = server.newToken(state, "token-");
  state.tokens[token] = user.name;
  return {200, Json{{"access_token", token}, {"type", "access_token"}, {"user", apiUserJson(user)}}, {}};
}

ApiReply login(ApiServer& server, const ApiRequest& request, ApiServer::State& state) {
  const auto body = parsed(request.body);
  const auto type = text(body, "type");
  if (type == "account") {
    auto it = state.users.find(text(body, "username"));
    if (it == state.users.end() || it->second.password != text(body, "password"))
      return error(401, "Wrong credentials");
    const auto& user = it->second;
    if (user.secondStep.empty()) return signedIn(server, state, user);
    // The secret stands for the checked password until the second step. It draws on the same
    // counter as the tokens: with nextId at 1 this gives "secret-1", and the token that follows is
    // "token-2".
    auto secret = server.newToken(state, "secret-");
    state.pendingSecrets[secret] = user.name;
    // "type" is "email_check" for either second step; only "tfa_type" tells them apart.
    Json reply{{"type", "email_check"}, {"tfa_type", user.secondStep}, {"secret", secret}};
    if (user.secondStep == "email_check") reply["user"] = apiUserJson(user);
    return {200, reply, {}};
  }
  if (type == "email_code") {
    auto pending = state.pendingSecrets.find(text(body, "secret"));
    if (pending == state.pendingSecrets.end()) return error(401, "Verification expired");
    const auto& user = state.users.at(pending->second);
    const bool tfa = user.secondStep == "tfa_check";
    // The code must be in "verificationCode"; with "tfa_check" the same code must also be in
    // "tfaCode". A wrong code returns before the erase below, so the secret can be tried again.
    if (text(body, "verificationCode") != user.code || (tfa && text(body, "tfaCode") != user.code))
      return error(401, "Wrong verification code");
    // The secret works once, even when the token is then withheld. user refers into state.users,
    // so it outlives this entry.
    state.pendingSecrets.erase(pending);
    if (user.withholdToken) return {200, Json{{"type", "access_token"}}, {}};
    return signedIn(server, state, user);
  }
  return error(400, "Unknown login type");
}

}  // namespace

void registerAccountRoutes(ApiServer& server) {
  server.route("POST", "/api/login", [&server](const ApiRequest& r, ApiServer::State& s) { return login(server, r, s); });
  server.route("POST", "/api/currentUser", [](const ApiRequest& r, ApiServer::State& s) -> ApiReply {
    const auto* user = ApiServer::bearerUser(r, s);
    if (user == nullptr) return error(401, "Invalid token");
    return {200, apiUserJson(*user), {}};
  });
  server.route("POST", "/api/logout", [](const ApiRequest& r, ApiServer::State& s) -> ApiReply {
    const auto auth = r.header("Authorization");
    // 7 is the length of "Bearer ". An unknown or absent token erases nothing and still gets 200.
    if (auth.starts_with("Bearer ")) s.tokens.erase(auth.substr(7));
    return {200, std::nullopt, {}};
  });
  server.route("GET", "/api/login-options", [](const ApiRequest&, ApiServer::State& s) -> ApiReply {
    return {200, Json(s.loginOptions), {}};
  });
  // Identity-provider sign-in: the start gives a code and the provider's
  // page; the query answers {} until the sign-in completed, then the login reply.
  server.route("POST", "/api/oidc/auth", [&server](const ApiRequest& r, ApiServer::State& s) -> ApiReply {
    const auto op = text(parsed(r.body), "op");
    if (op.empty()) return error(400, "No provider");
    auto code = server.newToken(s, "oidc-");
    s.oidc[code] = {op, {}, false, std::nullopt};
    return {200, Json{{"code", code}, {"url", server.url("/oidc/authorize?code=" + code)}}, {}};
  });
  server.route("GET", "/api/oidc/auth-query", [&server](const ApiRequest& r, ApiServer::State& s) -> ApiReply {
    std::string code;
    // For "code=oidc-3&id=x" at is 0 and the '&' is at 11, so 11 - 0 - 5 = 6 characters are taken:
    // "oidc-3". Without a '&' the length is huge and substr() stops at the end of the text.
    if (auto at = r.query.find("code="); at != std::string::npos) code = r.query.substr(at + 5, r.query.find('&', at) - at - 5);
    auto it = s.oidc.find(code);
    if (it == s.oidc.end()) return error(404, "No such sign-in");
    if (!it->second.completed) return {200, Json::object(), {}};
    // The override comes before the user lookup, so it is answered even when no such user exists.
    if (it->second.replyOverride) return {200, *it->second.replyOverride, {}};
    auto user = s.users.find(it->second.user);
    if (user == s.users.end()) return error(401, "No such user");
    return signedIn(server, s, user->second);
  });
}

}  // namespace qexa_test

/*
 * Turns each HTTP request into an ApiRequest, runs the area's handler on the shared State and
 * writes the reply, changed by a fault if one is set for the path. The constructors register the
 * routes through route(), which wraps each handler in serve(). One mutex guards the state, the
 * faults, the journal and the gzip counts, and handlers run while it is held. The condition
 * variable wakes tests blocked in waitFor() and cuts short delayed replies when stop() is called.
 */
#include "support/api_server.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <strings.h>
#include <zlib.h>

namespace qexa_test {

namespace {

// Compresses in one deflate() call, which works because the buffer is sized from deflateBound();
// any result but Z_STREAM_END throws. Adding 16 to the window bits makes zlib write a gzip header
// instead of its own.
std::string gzipped(const std::string& in) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string out(deflateBound(&z, in.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(z.total_out);
  return out;
}

}  // namespace

std::string ApiRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return {};
}

// The password and the sign-in code are left out of the record.
nlohmann::ordered_json apiUserJson(const ApiUser& user) {
  return {{"name", user.name}, {"display_name", user.displayName}, {"avatar", user.avatar}, {"email", user.email},
          {"note", ""},        {"status", user.status},             {"is_admin", user.isAdmin}};
}

ApiServer::ApiServer() {
  registerAccountRoutes(*this);
  registerAddressBookRoutes(*this);
  registerGroupRoutes(*this);
  registerLegacyAbRoutes(*this);
}

ApiServer::ApiServer(const connect_test::Certificates& certificates) : _http(certificates) {
  registerAccountRoutes(*this);
  registerAddressBookRoutes(*this);
  registerGroupRoutes(*this);
  registerLegacyAbRoutes(*this);
}

ApiServer::~ApiServer() { stop(); }

void ApiServer::start() { _http.start(); }

// Sets the flag under the lock so that a delayed request cannot miss the wake-up. The lock is
// released before the HTTP server stops, since requests still in progress need it to finish.
void ApiServer::stop() {
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
  }
  _changed.notify_all();
  _http.stop();
}

// The name is copied first because user is moved from. A user of the same name is replaced.
void ApiServer::addUser(ApiUser user) {
  std::lock_guard lock(_mutex);
  auto name = user.name;
  _state.users[name] = std::move(user);
}

// The name is not checked here; bearerUser() rejects the token for as long as no such user exists.
std::string ApiServer::issueToken(const std::string& userName) {
  std::lock_guard lock(_mutex);
  auto token = newToken(_state, "token-");
  _state.tokens[token] = userName;
  return token;
}

void ApiServer::setLoginOptions(std::vector<std::string> options) {
  std::lock_guard lock(_mutex);
  _state.loginOptions = std::move(options);
}

// Completes every sign-in pending for op, so it must come after the client's start request; one
// started later stays pending.
void ApiServer::completeOidc(const std::string& op, const std::string& userName) {
  std::lock_guard lock(_mutex);
  for (auto& [code, sign] : _state.oidc)
    if (sign.op == op && !sign.completed) {
      sign.completed = true;
      sign.user = userName;
    }
}

// The key is the path as requested, not the route's pattern: a fault on a book's tags needs the
// path with its guid. It stays in force until replaced or cleared.
void ApiServer::setFault(const std::string& path, ApiFault fault) {
  std::lock_guard lock(_mutex);
  _faults[path] = fault;
}

void ApiServer::clearFaults() {
  std::lock_guard lock(_mutex);
  _faults.clear();
}

std::vector<ApiRequest> ApiServer::journal() const {
  std::lock_guard lock(_mutex);
  return _journal;
}

std::vector<ApiRequest> ApiServer::journalOf(const std::string& path) const {
  std::lock_guard lock(_mutex);
  std::vector<ApiRequest> out;
  std::copy_if(_journal.begin(), _journal.end(), std::back_inserter(out),
               [&](const ApiRequest& r) { return r.path == path; });
  return out;
}

// Requests already in the journal count, so a call made late returns at once; false means the time
// ran out. A request counts from its journal entry, which serve() writes before a fault's delay.
bool ApiServer::waitFor(const std::string& path, size_t count, int timeoutMs) const {
  std::unique_lock lock(_mutex);
  return _changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return static_cast<size_t>(std::count_if(_journal.begin(), _journal.end(),
                                             [&](const ApiRequest& r) { return r.path == path; })) >= count;
  });
}

// The pointer leads into state.users, so use it only while the lock is held, as it is inside a
// handler.
const ApiUser* ApiServer::bearerUser(const ApiRequest& request, const State& state) {
  const auto auth = request.header("Authorization");
  if (!auth.starts_with("Bearer ")) return nullptr;
  auto token = state.tokens.find(auth.substr(7));
  if (token == state.tokens.end()) return nullptr;
  auto user = state.users.find(token->second);
  return user == state.users.end() ? nullptr : &user->second;
}

// The caller must hold the lock. One counter serves all prefixes, so no number is given out twice.
std::string ApiServer::newToken(State& state, const std::string& prefix) { return prefix + std::to_string(state.nextId++); }

void ApiServer::route(const std::string& method, const std::string& path, Handler handler, bool gzipWhenAsked) {
  auto fn = [this, handler = std::move(handler), gzipWhenAsked](const httplib::Request& req, httplib::Response& res) {
    serve(handler, req, res, gzipWhenAsked);
  };
  auto& r = _http.routes();
  if (method == "GET") r.Get(path, fn);
  else if (method == "POST") r.Post(path, fn);
  else if (method == "PUT") r.Put(path, fn);
  else if (method == "DELETE") r.Delete(path, fn);
}

int ApiServer::gzippedReplies(const std::string& path) const {
  std::lock_guard lock(_mutex);
  auto it = _gzipped.find(path);
  return it == _gzipped.end() ? 0 : it->second;
}

void ApiServer::serve(const Handler& handler, const httplib::Request& req, httplib::Response& res, bool gzipWhenAsked) {
  ApiRequest request{req.method, req.path, {}, {}, req.body};
  // rawQuery keeps the order sent, while query is rebuilt from the decoded parameters, sorted by
  // key: "pageSize=20&current=2" becomes "current=2&pageSize=20".
  if (auto at = req.target.find('?'); at != std::string::npos) request.rawQuery = req.target.substr(at + 1);
  for (const auto& [k, v] : req.params) request.query += (request.query.empty() ? "" : "&") + k + "=" + v;
  for (const auto& [k, v] : req.headers) request.headers.emplace(k, v);
  ApiReply reply;
  std::optional<ApiFault> fault;
  {
    std::unique_lock lock(_mutex);
    _journal.push_back(request);
    if (auto it = _faults.find(req.path); it != _faults.end()) fault = it->second;
    // Waiting releases the lock, so other requests and the test go on meanwhile. Wake-ups meant
    // for waitFor() only recheck _stopping.
    if (fault && fault->delayMs > 0)
      _changed.wait_for(lock, std::chrono::milliseconds(fault->delayMs), [this] { return _stopping; });
    // The handler runs even when a fault replaces its reply, so its changes are kept: an added
    // peer is stored although the client sees a 500.
    reply = handler(request, _state);
  }
  _changed.notify_all();
  if (fault && fault->status != 0) reply.status = fault->status;
  res.status = reply.status;
  const auto kind = fault ? fault->body : ApiFault::Body::normal;
  switch (kind) {
    case ApiFault::Body::normal:
      if (reply.json) res.set_content(reply.json->dump(), "application/json");
      else if (!reply.raw.empty()) res.set_content(reply.raw, "text/plain");
      break;
    case ApiFault::Body::empty: break;
    case ApiFault::Body::jsonNull: res.set_content("null", "application/json"); break;
    case ApiFault::Body::notJson: res.set_content("<html>Bad gateway</html>", "text/html"); break;
    case ApiFault::Body::oversized: res.set_content(std::string(ApiFault::kOversizedBytes, 'x'), "text/plain"); break;
  }
  // Comes after the fault's body is chosen, so that is compressed too; an empty body goes out as
  // it is.
  if (gzipWhenAsked && !res.body.empty() && request.header("Accept-Encoding").find("gzip") != std::string::npos) {
    res.body = gzipped(res.body);
    // Types the library does not compress again on its own.
    const bool json = res.get_header_value("Content-Type") == "application/json";
    // The old type is erased first because set_header() adds a header and does not replace one.
    res.headers.erase("Content-Type");
    res.set_header("Content-Type", json ? "application/json; charset=utf-8" : "application/octet-stream");
    res.set_header("Content-Encoding", "gzip");
    std::lock_guard lock(_mutex);
    ++_gzipped[req.path];
  }
}

}  // namespace qexa_test

#include "account_http.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <strings.h>

#include "core_areas.h"
#include "generated_bridge/option_keys.h"

namespace stand_in::core {

namespace {

using Json = nlohmann::json;

struct HttpOutcome {
  bool done = false;
  bool failed = false;
  std::string answer;  // the status JSON once done
};

struct AccountState {
  std::mutex mutex;
  std::string caFile;
  uint64_t generation = 1;                     // raised by reset(): late outcomes are dropped
  std::map<std::string, HttpOutcome> byUrl;    // one outcome per URL, as the core keeps them
  uint64_t authAttempt = 0;                    // raised by every start and cancel
  std::string authResult;                      // "" while nothing to report
};

AccountState& account() {
  static auto* s = new AccountState();  // never destroyed: request threads may outlive main
  return *s;
}

struct Reply {
  long status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  std::string error;  // set when the request failed
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* reply = static_cast<Reply*>(user);
  if (reply->body.size() + size * n > kMaxHttpBody) return 0;  // aborts the transfer
  reply->body.append(data, size * n);
  return size * n;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* reply = static_cast<Reply*>(user);
  std::string line(data, size * n);
  if (line.starts_with("HTTP/")) reply->headers.clear();  // a new response (after 100 Continue)
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    std::string key = line.substr(0, colon);
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply->headers[key] = value;
  }
  return size * n;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

constexpr const char* kLoopbackOnly = "The stand-in core reaches loopback http(s) addresses only";

// A handle for url with the client's rules: loopback http(s) only, no
// redirects, no proxy, the configured CA file.
CurlHandle loopbackHandle(const std::string& url) {
  std::string caFile;
  {
    std::lock_guard lock(account().mutex);
    caFile = account().caFile;
  }
  CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return curl;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  if (!caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
  return curl;
}

Reply perform(const std::string& url, const std::string& method, const std::optional<std::string>& body,
              const std::map<std::string, std::string>& headers) {
  Reply reply;
  if (!isLoopbackHttpUrl(url)) {
    reply.error = kLoopbackOnly;
    return reply;
  }
  CurlHandle curl = loopbackHandle(url);
  if (!curl) {
    reply.error = "No HTTP client";
    return reply;
  }
  curl_slist* list = nullptr;
  std::optional<std::string> acceptEncoding;
  for (const auto& [k, v] : headers) {
    // Asked through the client, which then decodes the body it gets.
    if (strcasecmp(k.c_str(), "Accept-Encoding") == 0) {
      acceptEncoding = v;
      continue;
    }
    list = curl_slist_append(list, (k + ": " + v).c_str());
  }
  list = curl_slist_append(list, "Expect:");
  CURL* c = curl.get();
  if (acceptEncoding) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, acceptEncoding->c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 30000L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply);
  std::string upper;
  for (char ch : method) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (upper == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, upper.c_str());
    if (body || upper != "DELETE") {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body ? body->c_str() : "");
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
    }
  }
  const CURLcode code = curl_easy_perform(c);
  curl_slist_free_all(list);
  if (code != CURLE_OK) {
    reply.error = curl_easy_strerror(code);
    return reply;
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

std::string statusAnswer(const Reply& reply) {
  Json headers = Json::object();
  for (const auto& [k, v] : reply.headers) headers[k] = v;
  // Bodies that are not UTF-8 are passed on with replacement characters.
  return Json{{"status_code", reply.status}, {"headers", headers}, {"body", reply.body}}.dump(
      -1, ' ', false, Json::error_handler_t::replace);
}

void startRequest(const Args& args) {
  const std::string url = args.value("url", "");
  const std::string method = args.value("method", "get");
  std::optional<std::string> body;
  if (args.contains("body") && args["body"].is_string()) body = args["body"].get<std::string>();
  std::map<std::string, std::string> headers;
  auto parsed = Json::parse(args.value("header", "{}"), nullptr, false);
  if (parsed.is_object())
    for (const auto& [k, v] : parsed.items())
      if (v.is_string()) headers[k] = v.get<std::string>();
  uint64_t generation;
  {
    std::lock_guard lock(account().mutex);
    generation = account().generation;
    account().byUrl[url] = HttpOutcome{};
  }
  std::thread([=] {
    const Reply reply = perform(url, method, body, headers);
    std::lock_guard lock(account().mutex);
    if (account().generation != generation) return;
    auto& outcome = account().byUrl[url];
    outcome.done = true;
    outcome.failed = !reply.error.empty();
    if (!outcome.failed) outcome.answer = statusAnswer(reply);
  }).detach();
}

Msg httpStatus(const Args& args) {
  std::lock_guard lock(account().mutex);
  auto it = account().byUrl.find(args.value("url", ""));
  if (it == account().byUrl.end() || it->second.failed) return null();
  if (!it->second.done) return str(" ");
  return str(it->second.answer);
}

// The sign-in through an identity provider, one at a time.
void setAuthResult(uint64_t attempt, const Json& result) {
  std::lock_guard lock(account().mutex);
  if (account().authAttempt == attempt) account().authResult = result.dump();
}

bool authCurrent(uint64_t attempt) {
  std::lock_guard lock(account().mutex);
  return account().authAttempt == attempt;
}

void runAuth(uint64_t attempt, std::string op, std::string api, std::string id, std::string uuid) {
  const std::map<std::string, std::string> headers{{"Content-Type", "application/json"}};
  auto failed = [&](const std::string& why) {
    setAuthResult(attempt, Json{{"state_msg", "Requesting account auth"}, {"failed_msg", why}});
  };
  const auto start = perform(api + "/api/oidc/auth", "post", Json{{"op", op}, {"id", id}, {"uuid", uuid}}.dump(), headers);
  const auto started = Json::parse(start.body, nullptr, false);
  if (!start.error.empty() || start.status != 200 || !started.is_object() || !started.contains("code") ||
      !started["code"].is_string() || !started.contains("url") || !started["url"].is_string())
    return failed(start.error.empty() ? "Failed" : start.error);
  const std::string code = started["code"], url = started["url"];
  setAuthResult(attempt, Json{{"state_msg", "Requesting account auth"}, {"failed_msg", ""}, {"url", url}});
  while (authCurrent(attempt)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kOidcPollMs));
    if (!authCurrent(attempt)) return;
    const auto query = perform(api + "/api/oidc/auth-query?code=" + code + "&id=" + id + "&uuid=" + uuid, "get",
                               std::nullopt, headers);
    if (!query.error.empty()) return failed(query.error);
    const auto reply = Json::parse(query.body, nullptr, false);
    if (query.status != 200 || !reply.is_object()) return failed("Failed");
    if (reply.contains("error") && reply["error"].is_string()) return failed(reply["error"].get<std::string>());
    if (!reply.contains("type")) continue;  // not signed in yet
    // Remember-me: the core keeps the token and the user for the next start.
    if (reply.value("type", Json()) == "access_token" && reply.contains("access_token") && reply["access_token"].is_string()) {
      keepStoredOption(Store::Local, std::string(ui::option_keys::local::kAccessToken), reply["access_token"].get<std::string>());
      if (reply.contains("user") && reply["user"].is_object()) {
        const auto& u = reply["user"];
        nlohmann::ordered_json info{{"name", u.value("name", "")}, {"display_name", u.value("display_name", "")},
                                    {"avatar", u.value("avatar", "")}, {"status", u.value("status", 1)}};
        keepStoredOption(Store::Local, std::string(ui::option_keys::local::kUserInfo), info.dump());
      }
    }
    setAuthResult(attempt, Json{{"state_msg", "Login account auth"}, {"failed_msg", ""}, {"url", url}, {"auth_body", reply}});
    return;
  }
}

std::string globalOption(std::string_view key) { return storedOption(Store::Global, std::string(key)).value_or(""); }

void startAuth(const Args& args) {
  uint64_t attempt;
  {
    std::lock_guard lock(account().mutex);
    attempt = ++account().authAttempt;
    account().authResult.clear();
  }
  std::string api = globalOption(ui::option_keys::global::kApiServer);
  while (!api.empty() && api.back() == '/') api.pop_back();
  std::thread(runAuth, attempt, args.value("op", ""), api, std::string(), std::string()).detach();
}

std::optional<Msg> answer(const std::string& call, const Args& args) {
  if (call == "main_http_request") {
    startRequest(args);
    return null();
  }
  if (call == "main_get_http_status") return httpStatus(args);
  if (call == "main_account_auth") {
    startAuth(args);
    return null();
  }
  if (call == "main_account_auth_cancel") {
    std::lock_guard lock(account().mutex);
    ++account().authAttempt;
    account().authResult.clear();
    return null();
  }
  if (call == "main_account_auth_result") {
    std::lock_guard lock(account().mutex);
    return str(account().authResult);
  }
  return std::nullopt;
}

void resetAccount() {
  std::lock_guard lock(account().mutex);
  ++account().generation;
  ++account().authAttempt;
  account().byUrl.clear();
  account().authResult.clear();
  account().caFile.clear();
}

}  // namespace

void setHttpCaFile(const std::string& path) {
  std::lock_guard lock(account().mutex);
  account().caFile = path;
}

bool isLoopbackHttpUrl(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(u.get(), CURLUPART_HOST, &host, 0);
  const std::string s = scheme ? scheme : "", h = host ? host : "";
  curl_free(scheme);
  curl_free(host);
  return (s == "http" || s == "https") && (h == "127.0.0.1" || h == "[::1]" || h == "localhost");
}

FetchOutcome fetchToFile(const std::string& url, std::FILE* out, const FetchProgress& progress) {
  FetchOutcome outcome;
  if (!isLoopbackHttpUrl(url)) {
    outcome.error = kLoopbackOnly;
    return outcome;
  }
  CurlHandle curl = loopbackHandle(url);
  if (!curl) {
    outcome.error = "No HTTP client";
    return outcome;
  }
  struct Sink {
    std::FILE* out;
    const FetchProgress* progress;
    int64_t written = 0;
    bool stopped = false;
  } sink{out, &progress};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);  // an error page is no release
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* user) -> size_t {
    auto* k = static_cast<Sink*>(user);
    const size_t wrote = std::fwrite(data, 1, size * n, k->out);
    k->written += static_cast<int64_t>(wrote);
    return wrote;  // short: the disk failed, curl stops
  });
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION,
                   +[](void* user, curl_off_t total, curl_off_t, curl_off_t, curl_off_t) -> int {
                     auto* k = static_cast<Sink*>(user);
                     const bool go = !*k->progress || (*k->progress)(k->written, total > 0 ? std::optional<int64_t>(total) : std::nullopt);
                     k->stopped = !go;
                     return go ? 0 : 1;
                   });
  const CURLcode code = curl_easy_perform(c);
  outcome.size = sink.written;
  if (code != CURLE_OK) {
    outcome.cancelled = sink.stopped;
    outcome.error = curl_easy_strerror(code);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) outcome.error = "HTTP status " + std::to_string(status);
  } else if (std::fflush(out) != 0) {
    outcome.error = "Failed to write the download";
  }
  return outcome;
}

const Area kAccountHttpArea{.answer = answer, .reset = resetAccount};

}  // namespace stand_in::core

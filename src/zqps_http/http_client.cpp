#include "zqps_http/http_client.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <curl/curl.h>
#include <openssl/x509.h>

#include "log.h"
#include "proxy.h"
#include "socket_client.h"
#include "verifier.h"

namespace libkelvoran::zqps_http::http_client {

namespace {

constexpr std::string_view TARGET = "libkelvoran::zqps_http::http_client";
using Clock = std::chrono::steady_clock;
namespace log = zqp_common::log;

// Set when the process ends: transfers still running give up at their next
// progress call (at least once a second).
std::atomic<bool> process_ending{false};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The file and folder the system-roots context trusts (OpenSSL's default
// paths, which honour SSL_CERT_FILE and SSL_CERT_DIR); libcurl reads
// neither variable by itself.
struct SystemRoots {
  std::string file, dir;
};
SystemRoots system_roots() {
  const auto env_or = [](const char* var, const char* fallback) {
    const char* v = std::getenv(var);
    return std::string(v && *v ? v : fallback);
  };
  SystemRoots roots{env_or(X509_get_default_cert_file_env(), X509_get_default_cert_file()),
                    env_or(X509_get_default_cert_dir_env(), X509_get_default_cert_dir())};
  std::error_code ec;
  if (!std::filesystem::is_regular_file(roots.file, ec)) roots.file.clear();
  // OpenSSL's variable may list several folders; libcurl takes the first.
  if (auto colon = roots.dir.find(':'); colon != std::string::npos) roots.dir.resize(colon);
  if (!std::filesystem::is_directory(roots.dir, ec)) roots.dir.clear();
  return roots;
}

const std::string& builtin_roots_pem() {
  static const std::string pem = [] {
    std::string all;
    for (auto root : zqp_common::verifier::BUILTIN_ROOTS()) {
      all.append(root);
      if (!all.empty() && all.back() != '\n') all.push_back('\n');
    }
    return all;
  }();
  return pem;
}

// The built-in kind trusts its compiled-in roots and, like the transport's
// built-in verifier, the system's. libcurl reads only the blob once one is
// given, so the system's file goes into it too (read anew each time).
std::string builtin_bundle(const SystemRoots& roots) {
  std::string bundle = builtin_roots_pem();
  if (!roots.file.empty()) {
    std::ifstream in(roots.file, std::ios::binary);
    bundle.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    bundle.push_back('\n');
  }
  return bundle;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

HttpError transport_error(std::string message) { return {HttpError::Kind::Transport, std::move(message)}; }
HttpError other_error(std::string message) { return {HttpError::Kind::Other, std::move(message)}; }

bool is_transport_code(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_PROXY:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

// State of one transfer, seen by libcurl's callbacks.
struct Transfer {
  const Request* request = nullptr;
  Response response;
  std::optional<std::chrono::milliseconds> read_limit;
  Clock::time_point started = Clock::now();
  Clock::time_point last_byte = started;
  bool head_done = false;
  bool timed_out = false;
  bool oversized = false;
  bool sink_refused = false;
  CURL* easy = nullptr;
  bool status_told = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.response.headers.clear();  // a new response: after a redirect or 100 Continue
    t.head_done = false;
  } else if (line == "\r\n" || line == "\n") {
    t.head_done = true;
    t.last_byte = Clock::now();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    t.response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t.last_byte = Clock::now();
  if (t.request->sink) {
    if (t.request->on_status && !t.status_told) {
      long code = 0;
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
      t.status_told = true;
      t.request->on_status(code);
    }
    if (!t.request->sink(std::string_view(data, n))) {
      t.sink_refused = true;
      return 0;
    }
    return n;
  }
  if (t.response.body.size() + n > t.request->max_body) {
    t.oversized = true;
    return 0;
  }
  t.response.body.append(data, n);
  return n;
}

// libcurl has no limit on the wait for the response head or between two
// body reads; its progress callback runs at least once a second and checks.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (process_ending.load(std::memory_order_relaxed)) return 1;
  if (!t.read_limit) return 0;
  const auto now = Clock::now();
  const auto since = t.head_done ? t.last_byte : t.started;
  if (now - since > *t.read_limit) {
    t.timed_out = true;
    return 1;
  }
  return 0;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::mutex connect_to_mutex;
std::vector<std::string> connect_to_list;
std::vector<std::string> connect_to_entries() {
  std::lock_guard lock(connect_to_mutex);
  return connect_to_list;
}

HttpResult<Response> perform(const ClientSettings& settings, const Request& request) {
  if (settings.build_error) return std::unexpected(other_error(*settings.build_error));
  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(other_error("Failed to create a client: libcurl refused a new handle"));
  CURL* c = easy.get();
  Transfer t;
  t.request = &request;
  t.easy = c;
  t.read_limit = settings.read_limit;
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // One connection per request: nothing is reused across calls.
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  // Protocols: the request and its redirects are HTTP(S) only; the strict
  // client allows https alone.
  const char* protocols = settings.https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  // Every encoding libcurl decodes (zstd, br, gzip, deflate).
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");

  // The proxy of the settings, never the environment's: "" disables the
  // variables, and libcurl honours no_proxy even with a proxy set.
  curl_easy_setopt(c, CURLOPT_PROXY, settings.proxy.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  if (settings.proxy_auth) {
    curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, settings.proxy_auth->first.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, settings.proxy_auth->second.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }

  // TLS: every kind trusts the system's roots (the library's default for
  // Plain); the built-in kind adds its compiled-in roots.
  const auto roots = system_roots();
  for (auto [file_opt, dir_opt] : {std::pair{CURLOPT_CAINFO, CURLOPT_CAPATH}, std::pair{CURLOPT_PROXY_CAINFO, CURLOPT_PROXY_CAPATH}}) {
    curl_easy_setopt(c, file_opt, roots.file.empty() ? nullptr : roots.file.c_str());
    curl_easy_setopt(c, dir_opt, roots.dir.empty() ? nullptr : roots.dir.c_str());
  }
  curl_blob blob{};
  std::string bundle;
  if (settings.tls == TlsType::BuiltinTls) {
    bundle = builtin_bundle(roots);
    blob.data = bundle.data();
    blob.len = bundle.size();
    blob.flags = CURL_BLOB_NOCOPY;
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  }
  const bool insecure = settings.tls != TlsType::Plain && settings.accept_invalid;
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, insecure ? 0L : 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, insecure ? 0L : 2L);

  if (const auto connect = request.connect_timeout ? request.connect_timeout : settings.read_limit) {
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect->count()));
  }
  if (request.timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    return std::unexpected(other_error("unsupported request method " + request.method));
  }
  std::unique_ptr<curl_slist, ListDeleter> list;
  for (const auto& [name, value] : request.headers) {
    if (name.find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
      return std::unexpected(other_error("invalid header " + name));
    }
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return std::unexpected(other_error("out of memory for headers"));
    (void)list.release();
    list.reset(next);
  }
  // libcurl would add "Expect: 100-continue" to larger bodies.
  curl_slist* expect = curl_slist_append(list.get(), "Expect:");
  if (expect) {
    (void)list.release();
    list.reset(expect);
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  std::unique_ptr<curl_slist, ListDeleter> connect_to;
  for (const auto& entry : connect_to_entries()) {
    curl_slist* next = curl_slist_append(connect_to.get(), entry.c_str());
    if (!next) return std::unexpected(other_error("out of memory for connect-to entries"));
    (void)connect_to.release();
    connect_to.reset(next);
  }
  if (connect_to) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());

  const CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    if (t.timed_out) return std::unexpected(transport_error("operation timed out"));
    if (t.oversized) return std::unexpected(other_error(fmt::format("response body exceeds {} bytes", request.max_body)));
    if (t.sink_refused) return std::unexpected(other_error("response body refused by its receiver"));
    std::string message = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    if (is_transport_code(code)) return std::unexpected(transport_error(std::move(message)));
    return std::unexpected(other_error(std::move(message)));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.response.status);
  char* effective = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective) t.response.url = effective;
  return std::move(t.response);
}

boost::asio::thread_pool* the_pool = nullptr;

// The workers must be gone before the TLS library's own exit-time clean-up
// runs, which frees what a running transfer still uses.
void stop_transfer_pool() {
  process_ending = true;
  the_pool->stop();
  the_pool->join();
}

boost::asio::thread_pool& transfer_pool() {
  static auto* pool = [] {
    // The library's clean-up is registered with atexit when it is set up;
    // registering ours afterwards makes ours run first.
    global_init();
    the_pool = new boost::asio::thread_pool(4);
    std::atexit(stop_transfer_pool);
    return the_pool;
  }();
  return *pool;
}

// The proxy of the settings as libcurl takes it, or the reason it cannot be
// used. A text without a scheme is read as the transport reads it.
ClientSettings with_proxy(ClientSettings s) {
  auto setting = zqp_common::socket_client::proxy_setting();
  if (!setting) return s;
  boost::asio::io_context io;
  auto parsed = boost::asio::co_spawn(io, zqp_common::proxy::parse_proxy_url(setting->proxy, 0), boost::asio::use_future);
  io.run();
  auto proxy = parsed.get();
  if (!proxy) {
    log::info(TARGET, "Failed to configure proxy: {}", proxy.error().message());
    s.build_error = "Failed to configure proxy: " + proxy.error().message();
    return s;
  }
  std::optional<zqp_common::proxy::ProxyAuth> auth;
  std::visit([&](const auto& scheme) { auth = scheme.auth; }, proxy->scheme);
  if (!setting->username.empty() && !setting->password.empty()) {
    auth = zqp_common::proxy::ProxyAuth{setting->username, setting->password};
  }
  if (const auto* http = std::get_if<zqp_common::proxy::Http>(&proxy->scheme)) {
    s.proxy = "http://" + http->host;
  } else if (const auto* https = std::get_if<zqp_common::proxy::Https>(&proxy->scheme)) {
    s.proxy = "https://" + https->host;
  } else {
    const auto& address = std::get<zqp_common::proxy::Socks5>(proxy->scheme).address;
    const auto ip = address.address();
    s.proxy = ip.is_v6() ? fmt::format("socks5://[{}]:{}", ip.to_string(), address.port())
                       : fmt::format("socks5://{}:{}", ip.to_string(), address.port());
  }
  if (auth) s.proxy_auth = std::pair{auth->username, auth->password};
  return s;
}

ClientSettings base_settings(TlsType tls, bool accept_invalid) {
  ClientSettings s;
  s.tls = tls;
  s.accept_invalid = tls != TlsType::Plain && accept_invalid;
  return with_proxy(std::move(s));
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

HttpResult<Response> BlockingClient::send(const Request& request) const { return perform(settings_, request); }

asio::awaitable<HttpResult<Response>> AsyncClient::send(Request request) const {
  // The transfer runs on a worker that never touches the caller's executor:
  // a task whose runtime is torn down mid-request (service shutdown, a
  // detached registration) must not have a completion posted into it. The
  // caller looks for the result on its own timer instead.
  struct Shared {
    std::mutex mutex;
    std::optional<HttpResult<Response>> result;
  };
  auto shared = std::make_shared<Shared>();
  asio::post(transfer_pool(), [shared, settings = settings_, request = std::move(request)] {
    auto result = perform(settings, request);
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(result);
  });
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->result) co_return std::move(*shared->result);
    }
    timer.expires_after(pause);
    co_await timer.async_wait(asio::use_awaitable);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

AsyncClient create_client(TlsType tls, bool accept_invalid) { return AsyncClient(base_settings(tls, accept_invalid)); }

AsyncClient create_https_only_client(TlsType tls) {
  auto s = base_settings(tls, false);
  s.https_only = true;
  return AsyncClient(std::move(s));
}

BlockingClient create_blocking_client(TlsType tls, bool accept_invalid) {
  auto s = base_settings(tls, accept_invalid);
  s.read_limit = BLOCKING_READ_LIMIT;
  return BlockingClient(std::move(s));
}

std::string_view tls_name(TlsType tls) {
  switch (tls) {
    case TlsType::Plain:
      return "Plain";
    case TlsType::NativeTls:
      return "NativeTls";
    case TlsType::BuiltinTls:
      return "BuiltinTls";
  }
  return "Plain";
}

std::string redact_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto start = scheme_end + 3;
  const auto end = std::min(url.find_first_of("/?#", start), url.size());
  const auto at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

namespace {

// The settings variant of the probe, so a test can shorten the limit.
BlockingClient probe(const std::string& url, const std::string& cache_url, TlsType tls, bool cached,
                     AcceptInvalid accept_invalid, AcceptInvalid initial_accept_invalid, bool https_only) {
  auto client = create_blocking_client(tls, accept_invalid.value_or(false));
  if (https_only) {
    auto s = client.settings();
    s.https_only = true;
    client = BlockingClient(std::move(s));
  }
  if (cached && initial_accept_invalid) return client;
  Request head;
  head.method = "HEAD";
  head.url = url;
  const std::string shown = redact_url(cache_url);
  auto answer = client.send(head);
  if (answer) {
    log::info(TARGET, "Successfully connected to server {} with {}", shown, tls_name(tls));
    zqp_common::tls::remember_tls_type(cache_url, tls, accept_invalid.value_or(false));
    return client;
  }
  const auto& error = answer.error().message;
  if (answer.error().kind == HttpError::Kind::Other) {
    log::warn(TARGET, "Failed to connect to server {} with {}, err: {}.", shown, tls_name(tls), error);
    return client;
  }
  switch (tls) {
    case TlsType::Plain:
      break;
    case TlsType::NativeTls:
      if (!accept_invalid) {
        log::warn(TARGET, "Failed to connect to server {} with native-tls: {}, trying accept invalid cert", shown, error);
        return probe(url, cache_url, TlsType::NativeTls, cached, true, initial_accept_invalid, https_only);
      }
      break;
    case TlsType::BuiltinTls:
      if (!accept_invalid) {
        log::warn(TARGET, "Failed to connect to server {} with builtin-tls: {}, trying accept invalid cert", shown, error);
        return probe(url, cache_url, TlsType::BuiltinTls, cached, true, initial_accept_invalid, https_only);
      }
      if (!cached) {
        log::warn(TARGET, "Failed to connect to server {} with builtin-tls: {}, trying native-tls", shown, error);
        return probe(url, cache_url, TlsType::NativeTls, false, initial_accept_invalid, initial_accept_invalid,
                     https_only);
      }
      break;
  }
  log::error(TARGET, "Failed to connect to server {} with {}, err: {}.", shown, tls_name(tls), error);
  return client;
}

}  // namespace

BlockingClient create_probed_blocking_client(const std::string& url, const std::string& cache_url, TlsType tls,
                                             bool cached, AcceptInvalid accept_invalid,
                                             AcceptInvalid initial_accept_invalid) {
  return probe(url, cache_url, tls, cached, accept_invalid, initial_accept_invalid, false);
}

Result<BlockingClient> create_strict_client(const std::string& url) {
  auto parsed = zqp_common::proxy::parse_whatwg_url(url);
  if (!parsed) return zqp_common::fail(parsed.error());
  if (parsed->scheme != "https") {
    return zqp_common::fail("Strict HTTP client requires HTTPS: " + redact_url(parsed->href()));
  }
  const auto kind = zqp_common::tls::get_cached_tls_type(url);
  const auto decision = zqp_common::tls::get_cached_insecure_fallback(url);
  const bool cached = kind && decision == false;
  return probe(url, url, cached ? *kind : TlsType::BuiltinTls, cached, false, false, true);
}

std::string tls_cache_url(const std::string& url) {
  if (url.starts_with("ws://") || url.starts_with("http://")) {
    if (auto setting = zqp_common::socket_client::proxy_setting(); setting && setting->proxy.starts_with("https://")) {
      return setting->proxy;
    }
  }
  return url;
}

void set_connect_to(std::vector<std::string> entries) {
  std::lock_guard lock(connect_to_mutex);
  connect_to_list = std::move(entries);
}

}  // namespace libkelvoran::zqps_http::http_client

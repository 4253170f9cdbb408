// HttpService: the UI's requests to the API server. By default the native
// core performs them (mainHttpRequest, then mainGetHttpStatus every 100 ms
// until the outcome is there); the UI's own client is used only when the
// local option "enable-ui-http-on-core" is "N" and the core has no proxy in
// force, with an overall 30 s limit per request. One instance per engine.
#pragma once

#include <coroutine>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include "generated_bridge/wait_gone.h"

namespace ui {
class Scheduler;
}

namespace ui::http {

enum class HttpMethod { get, post, put, delete_ };
QString methodText(HttpMethod m);  // "get", "post", "put", "delete"
QString httpMethodText(HttpMethod m);  // "HttpMethod.get", ...

using Headers = std::map<QString, QString>;

struct HttpResponse {
  int statusCode = 0;
  Headers headers;
  QByteArray body;
};

// Every failure of a request: the core's missing outcome, an unreadable
// reply, a transport error or the time limit.
class HttpError : public std::runtime_error {
 public:
  enum class Kind { failed, parse, transport, timeout, unsupported };
  HttpError(Kind kind, const std::string& message) : std::runtime_error(message), _kind(kind) {}
  Kind kind() const { return _kind; }

 private:
  Kind _kind;
};

// The core's side of the route, as the engine's bridge answers it.
struct HttpCoreCalls {
  std::function<QString(const QString& key)> mainGetLocalOption;
  std::function<QCoro::Task<bool>()> mainGetProxyStatus;
  std::function<QCoro::Task<>(QString url, QString method, std::optional<QString> body, QString header)> mainHttpRequest;
  std::function<QCoro::Task<std::optional<QString>>(QString url)> mainGetHttpStatus;
};

inline constexpr int64_t kCorePollMs = 100;
inline constexpr int64_t kDirectTimeoutMs = 30000;

class HttpService {
 public:
  HttpService(Scheduler& scheduler, HttpCoreCalls calls) : _scheduler(scheduler), _calls(std::move(calls)) {}

  QCoro::Task<HttpResponse> sendRequest(QUrl uri, HttpMethod method, std::optional<Headers> headers,
                                        std::optional<QString> body = std::nullopt);
  QCoro::Task<HttpResponse> get(QUrl uri, std::optional<Headers> headers = std::nullopt);
  QCoro::Task<HttpResponse> post(QUrl uri, std::optional<Headers> headers = std::nullopt, std::optional<QString> body = std::nullopt);
  QCoro::Task<HttpResponse> put(QUrl uri, std::optional<Headers> headers = std::nullopt, std::optional<QString> body = std::nullopt);
  QCoro::Task<HttpResponse> deleteRequest(QUrl uri, std::optional<Headers> headers = std::nullopt, std::optional<QString> body = std::nullopt);

  // {"Authorization": "Bearer " + the local option "access_token"}.
  Headers getHttpHeaders() const;

  // Reads the core route's reply JSON; throws HttpError(parse).
  static HttpResponse parseHttpResponse(const QString& text);

 private:
  QCoro::Task<bool> useCoreRoute();
  QCoro::Task<HttpResponse> viaCore(QUrl uri, HttpMethod method, Headers headers, std::optional<QString> body);
  QCoro::Task<HttpResponse> direct(QUrl uri, HttpMethod method, Headers headers, std::optional<QString> body);
  QCoro::Task<> acquireUrl(QString url);
  void releaseUrl(const QString& url);

  Scheduler& _scheduler;
  HttpCoreCalls _calls;
  std::set<QString> _busyUrls;
  std::map<QString, WaitLine> _urlWaiters;
};

// The body as UTF-8, malformed sequences replaced.
QString decodeHttpResponse(const HttpResponse& response);

}  // namespace ui::http

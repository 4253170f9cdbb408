#include "base/http_service.h"

#include <memory>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <nlohmann/json.hpp>

#include "base/option_helpers.h"
#include "base/scheduler.h"
#include "generated_bridge/option_keys.h"

namespace ui::http {

namespace keys = ::ui::option_keys;

Headers HttpService::getHttpHeaders() const {
  return {{"Authorization", "Bearer " + _calls.mainGetLocalOption(common::key(keys::local::kAccessToken))}};
}

QCoro::Task<HttpResponse> HttpService::get(QUrl uri, std::optional<Headers> headers) {
  co_return co_await sendRequest(uri, HttpMethod::get, std::move(headers));
}
QCoro::Task<HttpResponse> HttpService::post(QUrl uri, std::optional<Headers> headers, std::optional<QString> body) {
  co_return co_await sendRequest(uri, HttpMethod::post, std::move(headers), std::move(body));
}
QCoro::Task<HttpResponse> HttpService::put(QUrl uri, std::optional<Headers> headers, std::optional<QString> body) {
  co_return co_await sendRequest(uri, HttpMethod::put, std::move(headers), std::move(body));
}
QCoro::Task<HttpResponse> HttpService::deleteRequest(QUrl uri, std::optional<Headers> headers,
                                                     std::optional<QString> body) {
  co_return co_await sendRequest(uri, HttpMethod::delete_, std::move(headers), std::move(body));
}

QCoro::Task<bool> HttpService::useCoreRoute() {
  if (common::option2bool(common::key(keys::local::kEnableUiHttpOnCore),
                          _calls.mainGetLocalOption(common::key(keys::local::kEnableUiHttpOnCore)))) co_return true;
  co_return co_await _calls.mainGetProxyStatus();
}

QCoro::Task<HttpResponse> HttpService::sendRequest(QUrl uri, HttpMethod method, std::optional<Headers> headers,
                                                   std::optional<QString> body) {
  Headers h = headers ? std::move(*headers) : Headers{{"Content-Type", "application/json"}};
  if (co_await useCoreRoute()) co_return co_await viaCore(uri, method, std::move(h), std::move(body));
  co_return co_await direct(uri, method, std::move(h), std::move(body));
}

// The core keeps one outcome per URL text. Within this engine a URL is held
// from its request to its final status, so two callers never read each
// other's outcome; windows share one core, and requests of the same URL from
// two windows at the same moment can still meet there. A waiter ends in
// WaitGone when its turn can no longer come: the service or the scheduler
// that was to hand it over went first.
QCoro::Task<> HttpService::acquireUrl(QString url) {
  if (_busyUrls.insert(url).second) co_return;
  auto turn = _urlWaiters[url].turn();
  co_await turn;
}

void HttpService::releaseUrl(const QString& url) {
  auto it = _urlWaiters.find(url);
  if (it == _urlWaiters.end() || it->second.empty()) {
    _urlWaiters.erase(url);
    _busyUrls.erase(url);
    return;
  }
  // The next caller takes the URL over; resumed from the scheduler so this
  // caller's frame finishes first.
  _scheduler.after(0, it->second.takeFirst());
}

QCoro::Task<HttpResponse> HttpService::viaCore(QUrl uri, HttpMethod method, Headers headers,
                                               std::optional<QString> body) {
  const QString url = uri.toString();
  nlohmann::ordered_json header = nlohmann::ordered_json::object();
  for (const auto& [k, v] : headers) header[k.toStdString()] = v.toStdString();
  co_await acquireUrl(url);
  struct Release {
    HttpService* self;
    QString url;
    ~Release() { self->releaseUrl(url); }
  } release{this, url};
  co_await _calls.mainHttpRequest(url, methodText(method), body, QString::fromStdString(header.dump()));
  std::optional<QString> status = QString(" ");
  while (status && *status == " ") {
    status = co_await _calls.mainGetHttpStatus(url);
    if (!status) throw HttpError(HttpError::Kind::failed, "The HTTP request failed");
    if (*status == " ") co_await sleepFor(_scheduler, kCorePollMs);
  }
  co_return parseHttpResponse(*status);
}

QCoro::Task<HttpResponse> HttpService::direct(QUrl uri, HttpMethod method, Headers headers,
                                              std::optional<QString> body) {
  // A client of its own per request, gone with the request.
  auto manager = std::make_unique<QNetworkAccessManager>();
  QNetworkRequest request(uri);
  for (const auto& [k, v] : headers) {
    // Qt asks for compressed bodies itself and decodes them only then: a
    // caller's "Accept-Encoding" would hand over the compressed bytes.
    if (k.compare(QLatin1String("Accept-Encoding"), Qt::CaseInsensitive) == 0) continue;
    request.setRawHeader(k.toUtf8(), v.toUtf8());
  }
  const QByteArray payload = body.value_or(QString()).toUtf8();
  QNetworkReply* reply = nullptr;
  switch (method) {
    case HttpMethod::get: reply = manager->get(request); break;
    case HttpMethod::post: reply = manager->post(request, payload); break;
    case HttpMethod::put: reply = manager->put(request, payload); break;
    case HttpMethod::delete_: reply = manager->sendCustomRequest(request, "DELETE", payload); break;
  }
  if (reply == nullptr) throw HttpError(HttpError::Kind::unsupported, "Unsupported HTTP method");
  std::unique_ptr<QNetworkReply> owned(reply);
  // The limit covers the whole request: a server that trickles data never
  // resets it (unlike the client's own transfer timeout). Its callback holds
  // the wait's only settler: when the scheduler goes with its engine, the
  // request ends in WaitGone at once, and a reply that finishes later finds
  // nothing to settle.
  OnceWait<bool> finished;  // true: the reply finished; false: the limit passed
  auto settle = std::make_shared<OnceWait<bool>::Settle>(finished.settler());
  // Queued: the reply is deleted by the resumed frame, not inside its signal.
  QObject::connect(
      reply, &QNetworkReply::finished, reply,
      [weak = std::weak_ptr(settle)] {
        if (auto s = weak.lock()) (*s)(true);
      },
      Qt::QueuedConnection);
  Scheduler* scheduler = &_scheduler;
  const TimerId limit = scheduler->after(kDirectTimeoutMs, [settle = std::move(settle)] { (*settle)(false); });
  if (reply->isFinished()) {
    scheduler->cancel(limit);
  } else {
    const bool answered = co_await finished;
    if (!answered) {
      owned->abort();
      throw HttpError(HttpError::Kind::timeout, "The request timed out after 30 s: " + uri.toString().toStdString());
    }
    scheduler->cancel(limit);
  }
  const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!code.isValid())
    throw HttpError(HttpError::Kind::transport, reply->errorString().toStdString());
  HttpResponse r;
  r.statusCode = code.toInt();
  for (const auto& [k, v] : reply->rawHeaderPairs()) r.headers[QString::fromUtf8(k).toLower()] = QString::fromUtf8(v);
  r.body = reply->readAll();
  co_return r;
}

}  // namespace ui::http

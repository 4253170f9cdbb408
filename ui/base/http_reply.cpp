// The pure helpers of the HTTP service: method texts, the core route's reply
// reader and body decoding (also built into the reply fuzz target).
#include <nlohmann/json.hpp>

#include "base/http_service.h"

namespace ui::http {

QString methodText(HttpMethod m) {
  switch (m) {
    case HttpMethod::get: return "get";
    case HttpMethod::post: return "post";
    case HttpMethod::put: return "put";
    case HttpMethod::delete_: return "delete";
  }
  return {};
}

QString httpMethodText(HttpMethod m) { return "HttpMethod." + methodText(m); }

QString decodeHttpResponse(const HttpResponse& response) { return QString::fromUtf8(response.body); }

HttpResponse HttpService::parseHttpResponse(const QString& text) {
  try {
    const auto j = nlohmann::json::parse(text.toStdString());
    HttpResponse r;
    r.body = QByteArray::fromStdString(j.at("body").get_ref<const std::string&>());
    for (const auto& [k, v] : j.at("headers").items())
      r.headers[QString::fromStdString(k)] = QString::fromStdString(v.get_ref<const std::string&>());
    const auto& code = j.at("status_code");
    if (!code.is_number_integer()) throw std::runtime_error("status_code is not an integer");
    r.statusCode = code.get<int>();
    return r;
  } catch (const std::exception& e) {
    throw HttpError(HttpError::Kind::parse, "Failed to parse response.\n" + text.toStdString());
  }
}

}  // namespace ui::http

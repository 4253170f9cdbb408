// The single-blob address book of the test API server: GET "/api/ab"
// answers {"data": the user's document as JSON text}, gzipped when the
// request accepts gzip (ApiServer::gzippedReplies counts them); POST
// "/api/ab" stores the body's "data" text and answers 200 with an empty
// body. Unknown tokens get 401.
#include "support/api_server.h"

namespace qexa_test {

namespace {

using Json = nlohmann::ordered_json;

ApiReply error(int status, const std::string& text) { return {status, Json{{"error", text}}, {}}; }

}  // namespace

void registerLegacyAbRoutes(ApiServer& server) {
  server.route("GET", "/api/ab", [](const ApiRequest& r, ApiServer::State& s) -> ApiReply {
    const auto* user = ApiServer::bearerUser(r, s);
    if (user == nullptr) return error(401, "Invalid token");
    if (s.legacyAb.pullBody) return {200, std::nullopt, *s.legacyAb.pullBody};
    auto it = s.legacyAb.documents.find(user->name);
    return {200, Json{{"data", it == s.legacyAb.documents.end() ? std::string("{}") : it->second}}, {}};
  }, true);
  server.route("POST", "/api/ab", [](const ApiRequest& r, ApiServer::State& s) -> ApiReply {
    const auto* user = ApiServer::bearerUser(r, s);
    if (user == nullptr) return error(401, "Invalid token");
    const Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("data") || !body["data"].is_string())
      return error(400, "The body needs \"data\" as a text");
    s.legacyAb.documents[user->name] = body["data"].get<std::string>();
    return {200, std::nullopt, {}};
  });
}

}  // namespace qexa_test

// The group routes of the test API server: the device groups, users and
// devices a signed-in user may reach, page by page (pages of "pageSize",
// 100 when not given), each answering {"total", "data"}; 401 without a
// valid token.
#include <algorithm>

#include "support/api_server.h"

namespace qexa_test {

namespace {

using Json = nlohmann::ordered_json;

// Returns the text after "key=" in the first part that starts with it, or "" when no part does.
// The size limit on end makes the last part, which has no '&' behind it, end with the query.
std::string queryValue(const std::string& query, const std::string& key) {
  size_t at = 0;
  while (at <= query.size()) {
    const size_t end = std::min(query.find('&', at), query.size());
    const std::string part = query.substr(at, end - at);
    if (part.starts_with(key + "=")) return part.substr(key.size() + 1);
    at = end + 1;
  }
  return {};
}

// The fallback serves values stoi() rejects: missing, not numeric or out of range. A number below
// 1 becomes 1 instead, so "pageSize=0" gives pages of one item and "pageSize=abc" gives 100.
int number(const std::string& query, const std::string& key, int fallback) {
  try {
    return std::max(1, std::stoi(queryValue(query, key)));
  } catch (const std::exception&) {
    return fallback;
  }
}

// The token is checked first, so even a prepared page body needs a signed-in user.
ApiReply listPage(const ApiRequest& r, ApiServer::State& s, GroupServerList& list) {
  if (ApiServer::bearerUser(r, s) == nullptr) return {401, Json{{"error", "Invalid token"}}, {}};
  const int current = number(r.query, "current", 1);
  if (auto raw = list.pageBodies.find(current); raw != list.pageBodies.end())
    return {raw->second.status, std::nullopt, raw->second.body};
  const size_t size = static_cast<size_t>(number(r.query, "pageSize", 100));
  Json data = Json::array();
  // With current 3 and pageSize 20 the page covers indexes 40 to 59. A page past the end gives an
  // empty "data" with the usual total.
  const size_t from = static_cast<size_t>(current - 1) * size;
  for (size_t i = from; i < list.items.size() && i < from + size; ++i) data.push_back(list.items[i]);
  const int64_t total = list.total.value_or(static_cast<int64_t>(list.items.size()));
  return {200, Json{{"total", total}, {"data", std::move(data)}}, {}};
}

}  // namespace

void registerGroupRoutes(ApiServer& server) {
  server.route("GET", "/api/device-group/accessible",
               [](const ApiRequest& r, ApiServer::State& s) { return listPage(r, s, s.groups.deviceGroups); });
  server.route("GET", "/api/users", [](const ApiRequest& r, ApiServer::State& s) { return listPage(r, s, s.groups.users); });
  server.route("GET", "/api/peers", [](const ApiRequest& r, ApiServer::State& s) { return listPage(r, s, s.groups.devices); });
}

}  // namespace qexa_test

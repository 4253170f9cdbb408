// The address-book routes of the test API server: the personal book's guid,
// the shared profiles and a book's peers page by page, its tags, and the
// edits of peers and tags. Edits answer 200 with an empty body on success
// and {"error": ...} otherwise; a shared book with a rule below 2 refuses
// them with 403.
#include <algorithm>

#include "support/api_server.h"

namespace qexa_test {

using Json = nlohmann::ordered_json;

// Creates the book on the first call for a user and returns the same one afterwards. The guid
// derives from the name, so user "bob" gets "ab-bob". No rules are set: refuse() lets the owner in
// through personalOf instead.
AbServerBook& AbServerState::personal(const std::string& user) {
  auto it = personalOf.find(user);
  if (it != personalOf.end()) return books.at(it->second);
  const std::string guid = "ab-" + user;
  personalOf[user] = guid;
  order.push_back(guid);
  auto& b = books[guid];
  b.guid = guid;
  b.name = "My address book";
  b.owner = user;
  return b;
}

// Sharing a guid again replaces its name, owner and rules but keeps its peers, its tags and its
// place in the listing order.
AbServerBook& AbServerState::share(const std::string& guid, const std::string& name, const std::string& owner,
                                   std::map<std::string, int> rules) {
  if (!books.count(guid)) order.push_back(guid);
  auto& b = books[guid];
  b.guid = guid;
  b.name = name;
  b.owner = owner;
  b.rules = std::move(rules);
  return b;
}

// Looks up without creating: an unknown guid gives nullptr, where books[guid] would add an empty
// book that is absent from order.
AbServerBook* AbServerState::book(const std::string& guid) {
  auto it = books.find(guid);
  return it == books.end() ? nullptr : &it->second;
}

namespace {

ApiReply error(int status, const std::string& text) { return {status, Json{{"error", text}}, {}}; }
ApiReply done() { return {200, std::nullopt, {}}; }

// Walks the parts between '&' signs and compares each one's start with "key=", so "ab" does not
// match "tab=1". For key "ab" in "current=2&ab=ab-bob" the first part ends at 9, at moves to 10
// and the second part yields "ab-bob". After the last part at is size + 1, which ends the loop; an
// absent key gives "".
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

// Pages count from 1. A missing, non-numeric or too large "current" makes stoi() throw and gives
// page 1; zero and negative numbers are raised to 1.
int pageOf(const std::string& query) {
  try {
    return std::max(1, std::stoi(queryValue(query, "current")));
  } catch (const std::exception&) {
    return 1;
  }
}

// The last path segment: the book's guid.
std::string guidOf(const ApiRequest& r) { return r.path.substr(r.path.rfind('/') + 1); }

std::string text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Pages hold 100 items whatever size the request asks for. With 250 items page 3 starts at index
// 200 and has 50 entries, and page 4 is an empty list. The total comes from the caller, so it can
// differ from the real count.
Json page(const std::vector<Json>& items, int current, int64_t total) {
  Json data = Json::array();
  const size_t from = static_cast<size_t>(current - 1) * 100;
  for (size_t i = from; i < items.size() && i < from + 100; ++i) data.push_back(items[i]);
  return Json{{"total", total}, {"data", data}};
}

// The book the request names, when the user may see it (write: may change it).
ApiReply* refuse(ApiReply& out, const ApiRequest& r, ApiServer::State& s, AbServerBook*& book, bool write) {
  // Returns nullptr when access is granted, with book set; otherwise the address of out, filled
  // with the reply to send. Callers therefore return out on a non-null result and may use book
  // only after a null one.
  const auto* user = ApiServer::bearerUser(r, s);
  if (user == nullptr) return &(out = error(401, "Invalid token"));
  book = s.ab.book(guidOf(r));
  if (book == nullptr) return &(out = error(404, "No such address book"));
  // Only the user's personal book passes without a rule. Being named as the owner of a shared book
  // is not enough; that owner needs an entry in rules too.
  if (book->owner == user->name && s.ab.personalOf[user->name] == book->guid) return nullptr;
  auto rule = book->rules.find(user->name);
  // Gives the same reply as an unknown guid, so a user without a rule cannot tell that the book
  // exists.
  if (rule == book->rules.end()) return &(out = error(404, "No such address book"));
  if (write && rule->second < 2) return &(out = error(403, "No permission"));
  return nullptr;
}

// Gives the first peer with that id, or peers.end() when there is none; callers compare with end()
// before using it.
std::vector<Json>::iterator peerOf(AbServerBook& b, const std::string& id) {
  return std::find_if(b.peers.begin(), b.peers.end(), [&](const Json& p) { return text(p, "id") == id; });
}

}  // namespace

void registerAddressBookRoutes(ApiServer& server) {
  server.route("POST", "/api/ab/personal", [](const ApiRequest& r, ApiServer::State& s) -> ApiReply {
    const auto* user = ApiServer::bearerUser(r, s);
    if (user == nullptr) return error(401, "Invalid token");
    if (s.ab.legacy) return error(404, "Not found");
    // Answers before personal() is called, so no book is created in this case.
    if (s.ab.omitGuid) return {200, Json::object(), {}};
    return {200, Json{{"guid", s.ab.personal(user->name).guid}}, {}};
  });
  server.route("POST", "/api/ab/shared/profiles", [](const ApiRequest& r, ApiServer::State& s) -> ApiReply {
    const auto* user = ApiServer::bearerUser(r, s);
    if (user == nullptr) return error(401, "Invalid token");
    if (s.ab.sharedUnsupported) return error(404, "Not found");
    std::vector<Json> profiles;
    for (const auto& guid : s.ab.order) {
      const auto& b = s.ab.books.at(guid);
      auto rule = b.rules.find(user->name);
      // Only books with a rule for this user are listed. That leaves out the user's own personal
      // book, since personal() sets no rules.
      if (rule == b.rules.end()) continue;
      Json p{{"guid", b.guid}, {"name", b.name}, {"owner", b.owner}, {"note", ""}, {"rule", rule->second}};
      if (!b.info.is_null()) p["info"] = b.info;
      profiles.push_back(p);
    }
    // The total counts all profiles visible to the user, not just those on this page.
    return {200, page(profiles, pageOf(r.query), static_cast<int64_t>(profiles.size())), {}};
  });
  server.route("POST", "/api/ab/peers", [](const ApiRequest& r, ApiServer::State& s) -> ApiReply {
    const auto* user = ApiServer::bearerUser(r, s);
    if (user == nullptr) return error(401, "Invalid token");
    const int current = pageOf(r.query);
    // A prepared page body wins before the book is looked up, so it is answered for an unknown
    // "ab" as well. Pages without one are served normally.
    if (auto it = s.ab.peerPageBodies.find(current); it != s.ab.peerPageBodies.end()) return {200, std::nullopt, it->second};
    auto* b = s.ab.book(queryValue(r.query, "ab"));
    if (b == nullptr) return error(404, "No such address book");
    // peersTotal changes only the claimed number; the entries still come from the book.
    return {200, page(b->peers, current, s.ab.peersTotal.value_or(static_cast<int64_t>(b->peers.size()))), {}};
  });
  server.route("POST", R"(/api/ab/tags/([^/]+))", [](const ApiRequest& r, ApiServer::State& s) -> ApiReply {
    ApiReply out;
    AbServerBook* b = nullptr;
    // Reading needs just a rule of any value; the edit routes below pass true and so need 2 or
    // more.
    if (refuse(out, r, s, b, false)) return out;
    if (s.ab.tagsBody) return {200, std::nullopt, *s.ab.tagsBody};
    Json list = Json::array();
    for (const auto& [name, color] : b->tags) list.push_back(Json{{"name", name}, {"color", color}});
    return {200, list, {}};
  });
  server.route("POST", R"(/api/ab/peer/add/([^/]+))", [](const ApiRequest& r, ApiServer::State& s) -> ApiReply {
    ApiReply out;
    AbServerBook* b = nullptr;
    if (refuse(out, r, s, b, true)) return out;
    const auto peer = Json::parse(r.body, nullptr, false);
    if (!peer.is_object() || text(peer, "id").empty()) return error(400, "Bad peer");
    // Conflicts and unknown names answer 200 with an "error" field, here and in the other edits,
    // so a client has to read the body to notice them.
    if (peerOf(*b, text(peer, "id")) != b->peers.end()) return error(200, "Peer " + text(peer, "id") + " exists");
    b->peers.push_back(peer);
    return done();
  });
  server.route("PUT", R"(/api/ab/peer/update/([^/]+))", [](const ApiRequest& r, ApiServer::State& s) -> ApiReply {
    ApiReply out;
    AbServerBook* b = nullptr;
    if (refuse(out, r, s, b, true)) return out;
    const auto change = Json::parse(r.body, nullptr, false);
    if (!change.is_object()) return error(400, "Bad change");
    auto it = peerOf(*b, text(change, "id"));
    if (it == b->peers.end()) return error(200, "No such peer");
    // Merges at the top level: fields in the change replace the peer's, and the others stay. A
    // list such as "tags" is replaced whole, not joined with the old one.
    for (const auto& [k, v] : change.items()) (*it)[k] = v;
    return done();
  });
  server.route("DELETE", R"(/api/ab/peer/([^/]+))", [](const ApiRequest& r, ApiServer::State& s) -> ApiReply {
    ApiReply out;
    AbServerBook* b = nullptr;
    if (refuse(out, r, s, b, true)) return out;
    const auto ids = Json::parse(r.body, nullptr, false);
    if (!ids.is_array()) return error(400, "Bad id list");
    // Ids that are unknown or not strings are skipped, and the reply is still a success. The peer
    // is looked up afresh for each id because an erase invalidates iterators into the vector.
    for (const auto& id : ids)
      if (id.is_string())
        if (auto it = peerOf(*b, id.get<std::string>()); it != b->peers.end()) b->peers.erase(it);
    return done();
  });
  server.route("POST", R"(/api/ab/tag/add/([^/]+))", [](const ApiRequest& r, ApiServer::State& s) -> ApiReply {
    ApiReply out;
    AbServerBook* b = nullptr;
    if (refuse(out, r, s, b, true)) return out;
    const auto tag = Json::parse(r.body, nullptr, false);
    // The color must be a non-negative whole number; a negative one, a fraction or a text is
    // refused. contains() has to come first, as [] on a const object requires the key to exist.
    if (!tag.is_object() || !tag.contains("color") || !tag["color"].is_number_unsigned()) return error(400, "Bad tag");
    const auto name = text(tag, "name");
    for (const auto& t : b->tags)
      if (t.first == name) return error(200, "Tag " + name + " exists");
    b->tags.emplace_back(name, tag["color"].get<uint64_t>());
    return done();
  });
  server.route("PUT", R"(/api/ab/tag/rename/([^/]+))", [](const ApiRequest& r, ApiServer::State& s) -> ApiReply {
    ApiReply out;
    AbServerBook* b = nullptr;
    if (refuse(out, r, s, b, true)) return out;
    const auto change = Json::parse(r.body, nullptr, false);
    const auto from = text(change, "old"), to = text(change, "new");
    bool found = false;
    for (auto& t : b->tags)
      if (t.first == from) t.first = to, found = true;
    // Returns before the peers are touched, so an unknown tag changes nothing.
    if (!found) return error(200, "No such tag");
    // Peers refer to tags by name, so the new name must reach their lists too. Renaming "work" to
    // "job" turns ["work","home"] into ["job","home"].
    for (auto& p : b->peers)
      if (p.contains("tags") && p["tags"].is_array())
        for (auto& t : p["tags"])
          if (t == from) t = to;
    return done();
  });
  server.route("PUT", R"(/api/ab/tag/update/([^/]+))", [](const ApiRequest& r, ApiServer::State& s) -> ApiReply {
    ApiReply out;
    AbServerBook* b = nullptr;
    if (refuse(out, r, s, b, true)) return out;
    const auto change = Json::parse(r.body, nullptr, false);
    if (!change.is_object() || !change.contains("color") || !change["color"].is_number_unsigned()) return error(400, "Bad tag");
    for (auto& t : b->tags)
      if (t.first == text(change, "name")) {
        // Peers hold only tag names, so a new color needs no change in them.
        t.second = change["color"].get<uint64_t>();
        return done();
      }
    return error(200, "No such tag");
  });
  server.route("DELETE", R"(/api/ab/tag/([^/]+))", [](const ApiRequest& r, ApiServer::State& s) -> ApiReply {
    ApiReply out;
    AbServerBook* b = nullptr;
    if (refuse(out, r, s, b, true)) return out;
    const auto names = Json::parse(r.body, nullptr, false);
    if (!names.is_array()) return error(400, "Bad tag list");
    for (const auto& n : names) {
      std::erase_if(b->tags, [&](const auto& t) { return n == t.first; });
      for (auto& p : b->peers)
        if (p.contains("tags") && p["tags"].is_array()) {
          // Rebuilds the peer's list without the deleted name, keeping the order of the rest.
          // Without this, peers would still carry a tag the book no longer has.
          Json kept = Json::array();
          for (const auto& t : p["tags"])
            if (t != n) kept.push_back(t);
          p["tags"] = kept;
        }
    }
    return done();
  });
}

}  // namespace qexa_test

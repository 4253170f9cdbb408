#include "address_book.h"

#include <mutex>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "core_areas.h"
#include "peers.h"

namespace stand_in::core {

namespace {

using Json = nlohmann::ordered_json;

struct AbStores {
  std::mutex mutex;
  std::string cache;
  std::string newStored;
};

AbStores& stores() {
  static auto* s = new AbStores();  // never destroyed: core threads outlive main
  return *s;
}

std::string text(const Args& args, const char* key) {
  return args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
}

// The recent peers whose IDs the filter lists; all of them for an empty or unreadable filter.
std::string recentFor(const std::string& filter) {
  std::set<std::string> ids;
  const Json f = Json::parse(filter, nullptr, false);
  if (f.is_array())
    for (const auto& id : f)
      if (id.is_string()) ids.insert(id.get<std::string>());
  const Json recent = peerList(PeerList::recent);
  if (!recent.is_array()) return recent.is_string() ? recent.get<std::string>() : recent.dump();
  Json out = Json::array();
  for (const auto& p : recent)
    if (ids.empty() || (p.is_object() && p.contains("id") && p["id"].is_string() && ids.count(p["id"].get<std::string>())))
      out.push_back(p);
  return out.dump();
}

bool recentHas(const std::string& id) {
  const Json recent = peerList(PeerList::recent);
  if (!recent.is_array()) return false;
  for (const auto& p : recent)
    if (p.is_object() && p.value("id", Json()) == id) return true;
  return false;
}

std::optional<Msg> answer(const std::string& call, const Args& args) {
  if (call == "main_save_ab") {
    std::lock_guard lock(stores().mutex);
    stores().cache = text(args, "json");
    return null();
  }
  if (call == "main_load_ab") {
    std::lock_guard lock(stores().mutex);
    return str(stores().cache);
  }
  if (call == "main_clear_ab") {
    std::lock_guard lock(stores().mutex);
    stores().cache.clear();
    return null();
  }
  if (call == "main_get_new_stored_peers") {
    std::lock_guard lock(stores().mutex);
    return str(std::exchange(stores().newStored, std::string()));
  }
  if (call == "main_load_recent_peers_for_ab") return str(recentFor(text(args, "filter")));
  if (call == "main_peer_exists") return boolean(recentHas(text(args, "id")));
  return std::nullopt;
}

void forget() {
  std::lock_guard lock(stores().mutex);
  stores().cache.clear();
  stores().newStored.clear();
}

}  // namespace

const Area kAddressBookArea{.answer = answer, .reset = forget};

std::string abCache() {
  std::lock_guard lock(stores().mutex);
  return stores().cache;
}

void setAbCache(std::string value) {
  std::lock_guard lock(stores().mutex);
  stores().cache = std::move(value);
}

void setNewStoredPeers(std::string value) {
  std::lock_guard lock(stores().mutex);
  stores().newStored = std::move(value);
}

}  // namespace stand_in::core

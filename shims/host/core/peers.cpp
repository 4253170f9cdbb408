#include "peers.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "core_areas.h"
#include "option_stores.h"

namespace stand_in::core {

namespace {

struct Peers {
  std::mutex mutex;
  std::map<std::string, nlohmann::ordered_json> records;
  nlohmann::ordered_json lists[3] = {nlohmann::ordered_json::array(), nlohmann::ordered_json::array(),
                                     nlohmann::ordered_json::array()};
  std::vector<std::string> favs;
  std::set<std::string> online;
};

Peers& peers() {
  static auto* p = new Peers();  // never destroyed: core threads outlive main
  return *p;
}

nlohmann::ordered_json emptyRecord() {
  return {{"info", {{"username", ""}, {"hostname", ""}, {"platform", ""}}},
          {"port_forwards", nlohmann::ordered_json::array()}};
}

std::vector<std::string> idsOf(const nlohmann::ordered_json& list) {
  std::vector<std::string> ids;
  if (!list.is_array()) return ids;
  for (const auto& p : list)
    if (p.is_object() && p.contains("id") && p["id"].is_string()) ids.push_back(p["id"].get<std::string>());
  return ids;
}

std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
  return out;
}

Msg stringListMsg(const std::vector<std::string>& values) {
  std::vector<Msg> items;
  for (const auto& v : values) items.push_back(str(v));
  return arr(std::move(items));
}

// A list as the load event carries it: its JSON text (a text list as it is).
std::string listText(const nlohmann::ordered_json& list) {
  return list.is_string() ? list.get<std::string>() : list.dump();
}

void postLoad(const char* event, PeerList which, bool withIds) {
  nlohmann::ordered_json evt;
  {
    std::lock_guard lock(peers().mutex);
    const auto& list = peers().lists[static_cast<int>(which)];
    evt = {{"name", event}, {"peers", listText(list)}};
    if (withIds) evt["ids"] = joined(idsOf(list));
  }
  postGlobalEvent(evt.dump(), "main");
}

std::string argText(const Args& args, const char* key) {
  return args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
}

bool hasId(const nlohmann::ordered_json& p, const std::string& id) {
  return p.is_object() && p.contains("id") && p["id"].is_string() && p["id"].get<std::string>() == id;
}

// Drops the peer from a list (a list of peers; anything else is left as it is).
void dropFrom(nlohmann::ordered_json& list, const std::string& id) {
  if (!list.is_array()) return;
  nlohmann::ordered_json kept = nlohmann::ordered_json::array();
  for (auto& p : list)
    if (!hasId(p, id)) kept.push_back(std::move(p));
  list = std::move(kept);
}

// The favourites list follows the stored IDs: a peer already listed keeps
// its entry, a new one takes what the other lists know of it.
void rebuildFavs(Peers& s) {
  auto& fav = s.lists[static_cast<int>(PeerList::fav)];
  if (!fav.is_array()) return;
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& id : s.favs) {
    std::optional<nlohmann::ordered_json> found;
    for (const auto* list : {&fav, &s.lists[static_cast<int>(PeerList::recent)], &s.lists[static_cast<int>(PeerList::lan)]}) {
      if (!list->is_array()) continue;
      for (const auto& p : *list)
        if (hasId(p, id)) {
          found = p;
          break;
        }
      if (found) break;
    }
    out.push_back(found ? *found : nlohmann::ordered_json{{"id", id}});
  }
  fav = std::move(out);
}

void afterReply(const std::string& call, const Args& args) {
  if (call == "main_set_peer_alias") {
    // The option store keeps the alias; the lists show it from the next load on.
    const auto id = argText(args, "id");
    std::lock_guard lock(peers().mutex);
    for (auto& list : peers().lists)
      if (list.is_array())
        for (auto& p : list)
          if (hasId(p, id)) p["alias"] = argText(args, "alias");
  }
  if (call == "main_load_recent_peers") postLoad("load_recent_peers", PeerList::recent, true);
  if (call == "main_load_fav_peers") postLoad("load_fav_peers", PeerList::fav, false);
  if (call == "main_load_lan_peers") postLoad("load_lan_peers", PeerList::lan, false);
  if (call == "query_onlines" && args.contains("ids") && args["ids"].is_array()) {
    std::vector<std::string> on, off;
    {
      std::lock_guard lock(peers().mutex);
      for (const auto& id : args["ids"])
        if (id.is_string()) (peers().online.count(id.get<std::string>()) ? on : off).push_back(id.get<std::string>());
    }
    postGlobalEvent(
        nlohmann::ordered_json{{"name", "callback_query_onlines"}, {"onlines", joined(on)}, {"offlines", joined(off)}}
            .dump());
  }
}

std::optional<Msg> answer(const std::string& call, const Args& args) {
  if (call == "main_get_fav") {
    std::lock_guard lock(peers().mutex);
    return stringListMsg(peers().favs);
  }
  if (call == "main_store_fav" && args.contains("favs") && args["favs"].is_array()) {
    {
      std::lock_guard lock(peers().mutex);
      peers().favs.clear();
      for (const auto& id : args["favs"])
        if (id.is_string()) peers().favs.push_back(id.get<std::string>());
      rebuildFavs(peers());
    }
    saveFavourites();  // kept for the next run while the peers' memory is on
    return null();
  }
  if (call == "main_remove_peer") {
    std::lock_guard lock(peers().mutex);
    const auto id = argText(args, "id");
    dropFrom(peers().lists[static_cast<int>(PeerList::recent)], id);
    peers().records.erase(id);
    return null();
  }
  if (call == "main_remove_discovered") {
    std::lock_guard lock(peers().mutex);
    dropFrom(peers().lists[static_cast<int>(PeerList::lan)], argText(args, "id"));
    return null();
  }
  // A remembered password is the "password" text of the peer's stored record.
  if (call == "main_peer_has_password") {
    std::lock_guard lock(peers().mutex);
    auto it = peers().records.find(argText(args, "id"));
    return boolean(it != peers().records.end() && it->second.is_object() && it->second.contains("password") &&
                   it->second["password"].is_string() && !it->second["password"].get<std::string>().empty());
  }
  if (call == "main_forget_password") {
    std::lock_guard lock(peers().mutex);
    if (auto it = peers().records.find(argText(args, "id")); it != peers().records.end() && it->second.is_object())
      it->second.erase("password");
    return null();
  }
  if (call == "main_get_peer_sync") return str(peerRecord(args["id"].get<std::string>()).dump());
  if (call == "main_handle_relay_id") {
    // The core strips a trailing relay marker "/r" from a peer ID.
    std::string id = args["id"].get<std::string>();
    if (id.size() > 2 && id.ends_with("/r")) id.resize(id.size() - 2);
    return str(id);
  }
  return std::nullopt;
}

void forget() {
  std::lock_guard lock(peers().mutex);
  peers().records.clear();
  for (auto& list : peers().lists) list = nlohmann::ordered_json::array();
  peers().favs.clear();
  peers().online.clear();
}

}  // namespace

const Area kPeersArea{.answer = answer, .afterReply = afterReply, .reset = forget};

void setPeerList(PeerList list, nlohmann::ordered_json value) {
  std::lock_guard lock(peers().mutex);
  if (list == PeerList::fav) peers().favs = idsOf(value);
  peers().lists[static_cast<int>(list)] = std::move(value);
}

std::string loadPeerListsFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return "cannot read " + path;
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::ordered_json j;
  try {
    j = nlohmann::ordered_json::parse(text.str());
  } catch (const std::exception& e) {
    return path + " is no JSON: " + e.what();
  }
  if (j.is_array()) {
    for (auto which : {PeerList::recent, PeerList::fav, PeerList::lan}) setPeerList(which, j);
    return {};
  }
  if (!j.is_object()) return path + " holds neither a list nor an object of lists";
  const std::pair<const char*, PeerList> keys[] = {{"recent", PeerList::recent}, {"fav", PeerList::fav}, {"lan", PeerList::lan}};
  for (const auto& [key, which] : keys)
    if (j.contains(key)) setPeerList(which, j[key]);
  // The views' own settings (card layout, sort, tabs) as local UI options.
  if (j.contains("ui") && j["ui"].is_object())
    for (auto it = j["ui"].begin(); it != j["ui"].end(); ++it)
      if (it->is_string()) setStoredOption(Store::LocalUi, it.key(), it->get<std::string>());
  if (j.contains("online") && j["online"].is_array()) {
    std::set<std::string> on;
    for (const auto& id : j["online"])
      if (id.is_string()) on.insert(id.get<std::string>());
    setOnlinePeers(std::move(on));
  }
  return {};
}

void setOnlinePeers(std::set<std::string> ids) {
  std::lock_guard lock(peers().mutex);
  peers().online = std::move(ids);
}

void setPeerRecord(const std::string& id, std::optional<nlohmann::ordered_json> record) {
  std::lock_guard lock(peers().mutex);
  if (record) {
    peers().records[id] = std::move(*record);
  } else {
    peers().records.erase(id);
  }
}

nlohmann::ordered_json peerRecord(const std::string& id) {
  std::lock_guard lock(peers().mutex);
  auto it = peers().records.find(id);
  auto record = it == peers().records.end() ? emptyRecord() : it->second;
  // What the peer told of itself in its last session (its entry among the
  // recent peers) fills the names its record leaves empty.
  const auto& recent = peers().lists[static_cast<int>(PeerList::recent)];
  if (!record.is_object() || !recent.is_array()) return record;
  if (!record.contains("info")) record["info"] = nlohmann::ordered_json::object();
  auto& info = record["info"];
  if (!info.is_object()) return record;
  for (const auto& peer : recent) {
    if (!peer.is_object() || peer.value("id", nlohmann::ordered_json()) != id) continue;
    for (const char* name : {"username", "hostname", "platform"}) {
      const auto known = peer.find(name);
      if (known == peer.end() || !known->is_string() || known->get<std::string>().empty()) continue;
      if (!info.contains(name) || !info[name].is_string() || info[name].get<std::string>().empty()) info[name] = *known;
    }
    break;
  }
  return record;
}

}  // namespace stand_in::core

namespace stand_in::core {

nlohmann::ordered_json peerList(PeerList list) {
  std::lock_guard lock(peers().mutex);
  return peers().lists[static_cast<int>(list)];
}

}  // namespace stand_in::core

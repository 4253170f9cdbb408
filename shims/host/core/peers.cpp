#include "peers.h"

#include <map>
#include <mutex>

#include "core_areas.h"

namespace stand_in::core {

namespace {

struct Peers {
  std::mutex mutex;
  std::map<std::string, nlohmann::ordered_json> records;
};

Peers& peers() {
  static auto* p = new Peers();  // never destroyed: core threads outlive main
  return *p;
}

nlohmann::ordered_json emptyRecord() {
  return {{"info", {{"username", ""}, {"hostname", ""}, {"platform", ""}}},
          {"port_forwards", nlohmann::ordered_json::array()}};
}

std::optional<Msg> answer(const std::string& call, const Args& args) {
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
}

}  // namespace

const Area kPeersArea{.answer = answer, .reset = forget};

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
  return it == peers().records.end() ? emptyRecord() : it->second;
}

}  // namespace stand_in::core

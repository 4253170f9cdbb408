// Peers of the stand-in core: the stored record of each peer, which
// "wire_main_get_peer_sync" answers as a JSON object. A peer with nothing
// stored has the empty record: an "info" object with empty "username",
// "hostname" and "platform", and an empty "port_forwards" list (a peer's
// tunnels, each [local port, remote host, remote port]). The names of
// "info" a record leaves empty are those of the peer's entry among the
// recent peers, as its last session told them. The core also
// strips the relay marker "/r" from a peer ID ("wire_main_handle_relay_id").
//
// It also keeps the recent, favourite and discovered peer lists (JSON lists
// of Peer objects) and answers their load requests with the load events
// ("load_recent_peers" with the recent IDs under "ids"), the favourite IDs
// ("wire_main_get_fav", "wire_main_store_fav"), and online queries with
// "callback_query_onlines" from a settable set of online IDs.
//
// The lists follow the card actions: storing the favourite IDs rebuilds the
// favourites list, an alias set for a peer shows in every list, and
// removing a recent or discovered peer drops it, all from the next load
// event on. A peer's remembered password is the "password" text of its
// stored record ("wire_main_peer_has_password"), which
// "wire_main_forget_password" erases.
#pragma once

#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace stand_in::core {

// Stores the whole record of a peer (a JSON object); nullopt forgets it.
void setPeerRecord(const std::string& id, std::optional<nlohmann::ordered_json> record);
// The record the core answers for a peer: the stored one, else the empty
// record, its empty names filled from the recent peers.
nlohmann::ordered_json peerRecord(const std::string& id);

enum class PeerList { recent, fav, lan };
// Sets a list (a JSON list of Peer objects, or anything else to test the
// UI's handling of bad text); the favourites' IDs follow the fav list.
void setPeerList(PeerList list, nlohmann::ordered_json peers);
// The list as it is set.
nlohmann::ordered_json peerList(PeerList list);
// Reads a file holding a JSON list of Peer objects (all three lists) or an
// object {"recent": [...], "fav": [...], "lan": [...], "online": [IDs],
// "ui": {local UI option: text}} (the views' layout, sort and tabs);
// the error text, empty on success.
std::string loadPeerListsFile(const std::string& path);
// The IDs that online queries report online; every other asked ID is offline.
void setOnlinePeers(std::set<std::string> ids);

}  // namespace stand_in::core

// Peers of the stand-in core: the stored record of each peer, which
// "wire_main_get_peer_sync" answers as a JSON object. A peer with nothing
// stored has the empty record: an "info" object with empty "username",
// "hostname" and "platform", and an empty "port_forwards" list (a peer's
// tunnels, each [local port, remote host, remote port]). The core also
// strips the relay marker "/r" from a peer ID ("wire_main_handle_relay_id").
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace stand_in::core {

// Stores the whole record of a peer (a JSON object); nullopt forgets it.
void setPeerRecord(const std::string& id, std::optional<nlohmann::ordered_json> record);
// The record the core answers for a peer: the stored one, else the empty record.
nlohmann::ordered_json peerRecord(const std::string& id);

}  // namespace stand_in::core

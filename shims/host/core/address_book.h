// The address-book stores of the stand-in core: the cache text that
// "wire_main_save_ab" keeps in memory and "wire_main_load_ab" answers
// ("wire_main_clear_ab" empties it), the recent peers for the address
// book's sync ("wire_main_load_recent_peers_for_ab" answers the recent list,
// only the IDs of its JSON list filter unless that list is empty), the IDs
// of newly stored peers ("wire_main_get_new_stored_peers", answered once)
// and whether a peer is stored ("wire_main_peer_exists": in the recent list).
#pragma once

#include <string>

namespace stand_in::core {

std::string abCache();
void setAbCache(std::string text);
// A JSON list of IDs, answered by the next "wire_main_get_new_stored_peers" only.
void setNewStoredPeers(std::string text);

}  // namespace stand_in::core

// The stand-in core's option stores: global, local, UI-side local, user
// default, built-in (read only), per-peer and UI-side per-peer, each a map
// from key to text kept in memory, plus the answers of the common keys, the
// proxy, the environment variables and the other configuration calls.
// Each session also keeps its own toggles and view settings, which fall
// back to the user defaults until the session sets them.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace stand_in::core {

// Writing the empty text removes a value, as the UI's own writes do.
enum class Store { Global, Local, LocalUi, UserDefault, Builtin, Peer, PeerUi };
void setStoredOption(Store store, const std::string& key, const std::string& value, const std::string& peer = "");
// The stored value; nullopt when none is stored.
std::optional<std::string> storedOption(Store store, const std::string& key, const std::string& peer = "");
// The global option's value, "" when unset (what "main_get_option" answers).
std::string globalOption(std::string_view key);
// Marks a key as fixed by the build ("wire_main_is_option_fixed").
void setFixedOption(const std::string& key, bool fixed = true);
// Keeps what the core holds for each peer (its options, the session
// settings its windows left, when its last session was) in one file per
// peer in folder, read now and written at every change; the recent peers
// list follows. Off (memory only) until called, and after a reset.
void enablePeerMemory(const std::filesystem::path& folder);
// With the peers' memory on, the options the user set (global, local, the
// UI's local ones such as the peer views' layout, sort and tab, the user
// defaults) and the favourites are kept in "stand_in_settings.json" beside
// folder, read by enablePeerMemory and written at every change; options a
// host presets are not kept unless the user sets them. A kept peer's alias
// shows in the lists read back.
// With the peers' memory on, writes a peer's port-forward rules (its
// record's "port_forwards") to its file; enablePeerMemory puts them back
// into the record.
void keepPortForwards(const std::string& id, const nlohmann::ordered_json& rules);
// Sets an option the core itself sets for the user (a sign-in) and keeps it.
void keepStoredOption(Store store, const std::string& key, const std::string& value);
// Writes the favourites as the peers area now holds them.
void saveFavourites();
// Whether a session's toggle option is on ("session_get_toggle_option").
bool sessionToggleOn(const std::string& sessionId, const std::string& key);
// The ID of the last outgoing session (the newest recent peer), or "".
std::string lastRemoteId();
// A session with the peer started: it heads the recent peers.
void rememberPeerSession(const std::string& id, const nlohmann::ordered_json& peer);
// The clock a remembered session is stamped with (milliseconds since the
// epoch); the system's by default and after a reset.
void setMemoryClock(std::function<int64_t()> nowMs);

// The environment as the core's process sees it (writes stay in the core).
std::optional<std::string> coreEnvironment(const std::string& key);

}  // namespace stand_in::core

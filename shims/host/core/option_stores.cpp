/*
 * Keeps the core's options, session view settings, proxy and peer history in maps behind one
 * mutex. answerOptionCall() finds the branch for a call, reads or writes the maps and, once
 * enablePeerMemory() has set a folder, saves what the user changed: one JSON file for each peer
 * and one settings file beside the folder. Session settings belong to the peer as soon as the
 * session is known, so a later session with that peer finds them again. The favourites and the
 * published recent list live with the peers' code; they are fetched before the lock and handed
 * over after it. A reset empties the maps and turns saving off, but leaves the files in place.
 */
#include "option_stores.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "config/stored_secret.h"
#include "core_areas.h"
#include "downloads.h"
#include "generated_bridge/option_keys.h"
#include "live.h"
#include "peers.h"
#include "security.h"
#include "sessions.h"

namespace stand_in::core {

namespace {

namespace keys = ui::option_keys;

using Map = std::map<std::string, std::string, std::less<>>;

// resetOptionStores() clears these members one by one, so a new member needs a line there to be
// forgotten on reset.
struct Stores {
  std::mutex mutex;
  Map global, local, localUi, userDefault, builtin;
  std::map<std::string, Map> peer, peerUi;
  // The keys are owners from settingsOwner(): a bare session ID, or "peer:" and the peer's ID. The
  // second form is the one that is saved.
  std::map<std::string, Map> session, sessionUi, sessionPeer;  // by session id
  std::set<std::string> fixed;
  std::map<std::string, std::string> env;
  std::vector<std::string> socks;  // [address, user name, password] or empty
  std::string kbLayoutType;
  int64_t nextTransferJobId = 1;
  // Also the switch for the settings file: while it is empty, neither kind of file is written.
  std::filesystem::path memory;  // the folder of the peers' files; empty: memory only
  std::map<std::string, Args> recent;  // by peer: {"peer": Peer object, "at": ms of its last session}
  std::map<std::string, Args> portForwards;  // by peer: its rules, [local port, remote host, remote port]
  // Holds store and key without the value; saveSettings() looks up the current value when it
  // writes.
  std::set<std::pair<Store, std::string>> kept;  // the options the user set, kept across runs
  std::function<int64_t()> clock;                  // empty: the system's
};

// Session settings kept for a peer are owned by "peer:" + its ID.
constexpr std::string_view kPeerOwner = "peer:";

Stores& stores() {
  static auto* s = new Stores();  // never destroyed: core threads outlive main
  return *s;
}

// Creates the entry of a peer that has none yet. Readers therefore check for the peer first, or
// asking about an unknown peer would make it known.
Map& mapOf(Stores& s, Store store, const std::string& peer) {
  switch (store) {
    case Store::Global: return s.global;
    case Store::Local: return s.local;
    case Store::LocalUi: return s.localUi;
    case Store::UserDefault: return s.userDefault;
    case Store::Builtin: return s.builtin;
    case Store::Peer: return s.peer[peer];
    case Store::PeerUi: return s.peerUi[peer];
  }
  return s.global;
}

// Callers hold the lock.
std::string read(Stores& s, Store store, const std::string& key, const std::string& peer = "") {
  if ((store == Store::Peer && !s.peer.contains(peer)) || (store == Store::PeerUi && !s.peerUi.contains(peer)))
    return "";  // an unknown peer reads as unset, and stays unknown
  const auto& m = mapOf(s, store, peer);
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

void write(Stores& s, Store store, const std::string& key, const std::string& value, const std::string& peer = "") {
  auto& m = mapOf(s, store, peer);
  // An empty value removes the key, so in these stores empty and unset are the same thing.
  if (value.empty()) {
    m.erase(key);
  } else {
    m[key] = value;
  }
}

// Writes a file whole: a temporary file renamed over it, readable by the user only.
void writeWhole(const std::filesystem::path& target, const std::string& bytes) {
  std::error_code ec;
  // Creates the folder on the first save. Errors land in the error code instead of being thrown,
  // here and in the steps below.
  std::filesystem::create_directories(target.parent_path(), ec);
  auto temporary = target;
  temporary += ".tmp";
  {
    // The inner block ends the stream's life, so the file is flushed and closed before it is
    // renamed.
    std::ofstream out(temporary, std::ios::trunc);
    out << bytes;
    // If the temporary file could not be opened, the existing target stays as it is.
    if (!out) return;
  }
  std::filesystem::permissions(temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
  std::filesystem::rename(temporary, target, ec);
}

// A peer's file: what the core keeps for it, one JSON object.
std::filesystem::path peerFile(const Stores& s, const std::string& id) { return s.memory / (id + ".json"); }

// A peer ID names a file only when it is digits, letters, "-" or "_".
bool isFileName(const std::string& id) {
  // A dot or a slash is refused, so an ID such as "../x" cannot name a file elsewhere. Options of
  // a peer with such an ID work in memory but are not saved.
  return !id.empty() && id.size() <= 64 &&
         std::all_of(id.begin(), id.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; });
}

// Writes the peer's file whole (a temporary file renamed over it); callers hold the lock.
void savePeer(Stores& s, const std::string& id) {
  // Rebuilds the file from the maps each time, so a section missing from the maps also disappears
  // from the file. The section names have to match those loadPeer() reads.
  if (s.memory.empty() || !isFileName(id)) return;
  const std::string owner = std::string(kPeerOwner) + id;
  Args j = Args::object();
  // Looks up with find, so saving creates no entries, and leaves out empty sections.
  auto put = [&](const char* name, const std::map<std::string, Map>& maps, const std::string& key) {
    if (auto it = maps.find(key); it != maps.end() && !it->second.empty()) j[name] = it->second;
  };
  put("options", s.peer, id);
  put("ui_options", s.peerUi, id);
  put("session", s.session, owner);
  put("session_ui", s.sessionUi, owner);
  put("session_peer", s.sessionPeer, owner);
  if (auto it = s.recent.find(id); it != s.recent.end()) j["recent"] = it->second;
  if (auto it = s.portForwards.find(id); it != s.portForwards.end()) j["port_forwards"] = it->second;
  writeWhole(peerFile(s, id), j.dump(1));
}

// The file of the settings the user changed, beside the peers' folder.
std::filesystem::path settingsFile(const Stores& s) { return s.memory.parent_path() / "stand_in_settings.json"; }

// The kept stores by their names in the settings file.
constexpr std::pair<Store, const char*> kKeptStores[] = {
    {Store::Global, "options"}, {Store::Local, "local_options"}, {Store::LocalUi, "local_ui_options"},
    {Store::UserDefault, "user_defaults"}};

// Writes the settings file: the kept options as they are now and the
// favourites (their list as the core holds it); callers hold the lock.
void saveSettings(Stores& s, const Args& favourites) {
  // Without a memory folder nothing is written; the options still work for this run.
  if (s.memory.empty()) return;
  Args j = Args::object();
  for (const auto& [store, name] : kKeptStores) j[name] = Args::object();
  // A kept option that was emptied since has no value in its map and is left out, so the next run
  // finds it unset.
  for (const auto& [store, key] : s.kept)
    for (const auto& [kept, name] : kKeptStores)
      if (kept == store)
        if (auto it = mapOf(s, store, "").find(key); it != mapOf(s, store, "").end()) j[name][key] = it->second;
  // Passed in by the caller, who reads the list before taking the stores' lock. The file is
  // rebuilt whole, so a wrong list here would replace the saved favourites.
  j["favourites"] = favourites;
  // The proxy as the settings record keeps it: its password sealed.
  if (s.socks.size() == 3)
    j["socks"] = Args{{"proxy", s.socks[0]},
                      {"username", s.socks[1]},
                      {"password", zqp_common::config::stored_secret::encrypt_or_keep(s.socks[2], "")}};
  writeWhole(settingsFile(s), j.dump(1));
}

std::string text(const Args& args, const char* name) {
  auto it = args.find(name);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string homeDir() {
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

// Values set through "main_set_env" win over the process environment. A variable that does not
// exist reads as empty; coreEnvironment() tells the two apart.
std::string envOf(Stores& s, const std::string& key) {
  if (auto it = s.env.find(key); it != s.env.end()) return it->second;
  const char* value = std::getenv(key.c_str());
  return value ? value : "";
}

// "host" or "host:port" with a port in 1..65535; IPv6 in brackets.
bool isServerAddress(const std::string& address) {
  // Checks the form alone: nothing is resolved or contacted. Spaces, line breaks and slashes are
  // refused up front, so a scheme or a path has to be cut off before.
  if (address.empty() || address.find_first_of(" \t\r\n/") != std::string::npos) return false;
  std::string host = address, port;
  if (address.front() == '[') {
    auto close = address.find(']');
    // Refuses an unclosed bracket and the empty "[]", where the closing bracket is at index 1.
    if (close == std::string::npos || close == 1) return false;
    host = address.substr(1, close - 1);
    // For "[::1]:21116" the bracket closes at index 4, a colon must follow at 5, and the port is
    // the text from 6 on.
    if (close + 1 < address.size()) {
      if (address[close + 1] != ':') return false;
      port = address.substr(close + 2);
      if (port.empty()) return false;
    }
  } else if (auto colon = address.rfind(':'); colon != std::string::npos) {
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    // A second colon means an IPv6 address without brackets: "fe80::1" splits into "fe80:" and "1"
    // and is refused. So is "host:" with nothing after the colon.
    if (host.find(':') != std::string::npos || port.empty()) return false;
  }
  if (host.empty()) return false;
  if (!port.empty()) {
    // At most five digits reach the conversion, so std::stoi cannot overflow; 99999 gets through
    // here and fails the range check.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    const int value = std::stoi(port);
    if (value < 1 || value > 65535) return false;
  }
  return true;
}

// The API server of a rendezvous server: its host on port 21114 (the
// rendezvous port less 2 when one is given).
std::string apiOfRendezvous(const std::string& server) {
  // This check also guarantees that a port found below is all digits, which std::stoi needs in
  // order not to throw.
  if (!isServerAddress(server)) return "";
  std::string host = server;
  int port = 21114;
  const auto colon = server.rfind(':');
  // In a bracketed address the last colon may be part of the host. "[::1]" has ":" before its last
  // colon, not "]", so it keeps the default port; "[::1]:21116" is split.
  if (colon != std::string::npos && (server.front() != '[' || server[colon - 1] == ']')) {
    host = server.substr(0, colon);
    // "example.com:21116" gives port 21114. Ports 1 and 2 would give -1 and 0, which are no ports,
    // so the result is empty.
    port = std::stoi(server.substr(colon + 1)) - 2;
    if (port < 1) return "";
  }
  return fmt::format("http://{}:{}", host, port);
}

std::string trimSlash(std::string address) {
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

// Takes a JSON text with the API server and the rendezvous server, and answers a JSON object with
// either "url" or "error". A given API server wins; otherwise the address is derived from the
// rendezvous server.
std::string resolveApiServer(const std::string& request) {
  const auto parsed = Args::parse(request, nullptr, false);
  if (!parsed.is_array() || parsed.size() != 2 || !parsed[0].is_string() || !parsed[1].is_string())
    return Args{{"error", "expected [api, custom]"}}.dump();
  const auto api = trimSlash(parsed[0].get<std::string>());
  if (!api.empty()) {
    if (!api.starts_with("http://") && !api.starts_with("https://"))
      return Args{{"error", "The API server must begin with http:// or https://"}}.dump();
    return Args{{"url", api}}.dump();
  }
  const auto derived = apiOfRendezvous(parsed[1].get<std::string>());
  if (derived.empty()) return Args{{"error", "No API server"}}.dump();
  return Args{{"url", derived}}.dump();
}

// Named queries; the empty text for a key the core does not know.
std::string commonAnswer(Stores& s, const std::string& key) {
  // The working core has a permanent password once one is set.
  if ((key == keys::common::kPermanentPasswordSet || key == keys::common::kLocalPermanentPasswordSet) &&
      liveSettings().on)
    return storedPermanentPassword().empty() ? "false" : "true";
  // The two password keys arrive here while the live settings are off, and then no password counts
  // as set.
  if (key == keys::common::kIsPrinterInstalled || key == keys::common::kIsSupportPrinterDriver || key == keys::common::kLocalPermanentPasswordSet ||
      key == keys::common::kPermanentPasswordSet)
    return "false";
  // Asking uses a number up: the first two queries after a reset answer "1" and "2".
  if (key == keys::common::kTransferJobId) return std::to_string(s.nextTransferJobId++);
  // The argument is part of the key: what follows the prefix is the JSON text to resolve.
  if (key.starts_with(keys::common::kResolveApiServerPrefix))
    return resolveApiServer(key.substr(keys::common::kResolveApiServerPrefix.size()));
  if (auto answer = downloadQuery(key)) return *answer;
  // "is-remote-modify-enabled-by-control-permissions": no control
  // permissions here, so the caller decides from the options;
  // "gnome-monitor-layout-mode": not a GNOME desktop.
  return "";
}

// Named commands; the global events they cause, to post after the lock.
std::vector<std::string> commonCommand(Stores&, const std::string& key, const std::string& value) {
  // No value means the key is not a download command; an empty list means it was one but causes no
  // events.
  if (auto events = downloadCommand(key, value)) return *events;
  return {};  // "install-printer" and unknown commands do nothing
}

// A session's view setting: its own value, else the user default of new
// sessions; unset answers null.
std::optional<std::string> sessionSetting(Stores& s, const std::string& session, const std::string& key) {
  // Looking a session up this way leaves an empty map for an unknown one. That does not reach the
  // files, since savePeer() skips empty maps.
  if (auto it = s.session[session].find(key); it != s.session[session].end()) return it->second;
  const auto fallback = read(s, Store::UserDefault, key);
  if (fallback.empty()) return std::nullopt;
  return fallback;
}

std::optional<int32_t> sessionNumber(Stores& s, const std::string& session, const std::string& key) {
  const auto value = sessionSetting(s, session, key);
  if (!value) return std::nullopt;
  try {
    size_t used = 0;
    const long n = std::stol(*value, &used);
    // The whole text has to be the number: "12px" stops after 2 of 4 characters and reads as
    // unset. The range test matters where long is wider than 32 bits.
    if (used != value->size() || n < INT32_MIN || n > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(n);
  } catch (const std::exception&) {
    // std::stol throws for a text without digits and for a value too large for long; both read as
    // unset.
    return std::nullopt;
  }
}

Msg optText(const std::optional<std::string>& value) { return value ? str(*value) : null(); }
Msg optInt(const std::optional<int32_t>& value) { return value ? i32(*value) : null(); }

// The session's view settings by call: "session_get_<x>" and "session_set_<x>".
const std::map<std::string, std::string>& sessionSettingKeys() {
  // Inside the initializer "keys::" still means the namespace although the variable has the same
  // name, because a name before "::" is not looked up as a variable.
  static const auto* keys = new std::map<std::string, std::string>{
      {"view_style", std::string(keys::user_default::kViewStyle)},
      {"scroll_style", std::string(keys::user_default::kScrollStyle)},
      {"image_quality", std::string(keys::user_default::kImageQuality)},
      {"keyboard_mode", std::string(keys::user_default::kKeyboardMode)},
      {"reverse_mouse_wheel", std::string(keys::user_default::kReverseMouseWheel)},
      {"displays_as_individual_windows", std::string(keys::user_default::kDisplaysAsIndividualWindows)},
      {"use_all_my_displays_for_the_remote_session",
       std::string(keys::user_default::kUseAllMyDisplaysForTheRemoteSession)},
  };
  return *keys;
}

// Whose settings a session call reads and writes: those of the session's
// peer once the core holds the session (a new window for the peer starts
// where the last one ended), else the session's own.
std::string settingsOwner(const Args& args) {
  // Must run before the stores' lock is taken, as it asks the session code. Once session "s1" is
  // known to belong to peer "123", the owner changes from "s1" to "peer:123"; values stored under
  // "s1" before that are not moved.
  const auto session = text(args, "sessionId");
  if (auto peer = sessionPeer(session)) return std::string(kPeerOwner) + *peer;
  return session;
}

std::optional<Msg> answerSessionOption(Stores& s, const std::string& call, const Args& args,
                                       const std::string& session) {
  // Returns nullopt for a name it does not know, which lets the call go unanswered by this area.
  if (!call.starts_with("session_")) return std::nullopt;
  std::string name = call.substr(8);
  // Both spellings share one branch: "session_get_toggle_option_sync" and
  // "session_get_toggle_option" become "get_toggle_option".
  if (name.ends_with("_sync")) name.resize(name.size() - 5);
  if (name == "get_toggle_option") return boolean(sessionSetting(s, session, text(args, "arg")) == "Y");
  if (name == "toggle_option") {
    const auto key = text(args, "value");
    // Flips the effective value, user default included. With a default of "Y" and no value of its
    // own, the session stores "N", which from then on hides the default.
    s.session[session][key] = sessionSetting(s, session, key) == "Y" ? "N" : "Y";
    return null();
  }
  if (name == "get_option") {
    // The peer's own options (session_peer_option) read back like the core's.
    const auto key = text(args, "arg");
    // The search goes from the session's own value to the user default and then to the peer's
    // options; null comes back when all three lack the key.
    if (auto value = sessionSetting(s, session, key)) return str(*value);
    const auto& peer = s.sessionPeer[session];
    auto it = peer.find(key);
    return it == peer.end() ? null() : str(it->second);
  }
  // The peer it plays decodes VP8 and AV1 besides VP9, no hardware codec.
  if (name == "alternative_codecs") return str(R"({"vp8":true,"av1":true,"h264":false,"h265":false})");
  if (name == "get_ui_option") {
    const auto& m = s.sessionUi[session];
    auto it = m.find(text(args, "k"));
    return it == m.end() ? null() : str(it->second);
  }
  if (name == "set_ui_option") {
    // Stored directly and not through write(), so an empty value stays as an entry and reads back
    // as the empty text instead of null.
    s.sessionUi[session][text(args, "k")] = text(args, "v");
    return null();
  }
  if (name == "peer_option") {
    s.sessionPeer[session][text(args, "name")] = text(args, "value");
    return null();
  }
  if (name == "get_peer_option") {
    const auto& m = s.sessionPeer[session];
    auto it = m.find(text(args, "name"));
    // Unlike the UI options, an unknown peer option answers the empty text and not null.
    return str(it == m.end() ? std::string() : it->second);
  }
  struct NumberKey {
    const char* get;
    const char* set;
    const char* arg;
    std::string_view key;
  };
  // A null getter marks a setting that can be set but has no getter in this table; the loop tests
  // for it before comparing names.
  const NumberKey numbers[] = {
      {"get_edge_scroll_edge_thickness", "set_edge_scroll_edge_thickness", "value",
       keys::user_default::kEdgeScrollEdgeThickness},
      {"get_trackpad_speed", "set_trackpad_speed", "value", keys::user_default::kTrackpadSpeed},
      {"get_custom_image_quality", "set_custom_image_quality", "value", keys::user_default::kCustomImageQuality},
      {nullptr, "set_custom_fps", "fps", keys::user_default::kCustomFps},
  };
  for (const auto& n : numbers) {
    if (name == n.set) {
      // A missing argument is stored as "0".
      s.session[session][std::string(n.key)] = std::to_string(args.value(n.arg, 0));
      return null();
    }
    if (n.get != nullptr && name == n.get) {
      const auto value = sessionNumber(s, session, std::string(n.key));
      // The custom image quality is answered as a list with one number, the others as a plain
      // number. All are null when unset.
      if (name != "get_custom_image_quality") return optInt(value);
      return value ? int32List({*value}) : null();
    }
  }
  // "get_view_style" without its first four characters is "view_style", the key of the table.
  if (name.starts_with("get_") && sessionSettingKeys().contains(name.substr(4)))
    return optText(sessionSetting(s, session, sessionSettingKeys().at(name.substr(4))));
  if (name.starts_with("set_") && sessionSettingKeys().contains(name.substr(4))) {
    // An empty value is kept as the session's own and so hides the user default.
    s.session[session][sessionSettingKeys().at(name.substr(4))] = text(args, "value");
    return null();
  }
  return std::nullopt;
}

Msg stringList(const std::vector<std::string>& values) {
  std::vector<Msg> items;
  for (const auto& v : values) items.push_back(str(v));
  return arr(std::move(items));
}

}  // namespace

// Changes the value for this run alone: the option is not marked as kept and no file is written.
// keepStoredOption() does both.
void setStoredOption(Store store, const std::string& key, const std::string& value, const std::string& peer) {
  auto& s = stores();
  std::lock_guard lock(s.mutex);
  write(s, store, key, value, peer);
}

std::string globalOption(std::string_view key) {
  auto& s = stores();
  std::lock_guard lock(s.mutex);
  // The map's transparent comparison accepts the string_view, so no string is built for the
  // lookup.
  auto it = s.global.find(key);
  return it == s.global.end() ? std::string() : it->second;
}

std::optional<std::string> storedOption(Store store, const std::string& key, const std::string& peer) {
  auto& s = stores();
  std::lock_guard lock(s.mutex);
  // An unknown peer is answered before mapOf() could create an entry for it.
  if ((store == Store::Peer && !s.peer.contains(peer)) || (store == Store::PeerUi && !s.peerUi.contains(peer)))
    return std::nullopt;
  const auto& m = mapOf(s, store, peer);
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

namespace {

// A listed peer with the alias the core keeps for it; callers hold the lock.
Args withAlias(const Stores& s, Args peer) {
  // An entry without a text "id" is passed through unchanged; there is no peer to look up.
  if (!peer.is_object() || !peer.contains("id") || !peer["id"].is_string()) return peer;
  if (auto options = s.peer.find(peer["id"].get<std::string>()); options != s.peer.end())
    if (auto alias = options->second.find(std::string(keys::peer::kAlias)); alias != options->second.end())
      peer["alias"] = alias->second;
  return peer;
}

// The recent peers by their last session, newest first; callers hold the lock.
Args recentList(const Stores& s) {
  // Pointers avoid copying the entries before the sort. They stay valid because the caller's lock
  // keeps the map unchanged.
  std::vector<const Args*> entries;
  for (const auto& [id, entry] : s.recent) entries.push_back(&entry);
  // An entry without a time counts as 0 and goes last. Equal times keep the map's order, which is
  // by ID.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Args* a, const Args* b) { return a->value("at", int64_t{0}) > b->value("at", int64_t{0}); });
  Args list = Args::array();
  for (const auto* e : entries)
    if (e->contains("peer") && (*e)["peer"].is_object()) list.push_back(withAlias(s, (*e)["peer"]));
  return list;
}

std::string newestRecent(const Stores& s) {
  const Args list = recentList(s);
  return list.empty() ? std::string() : list[0].value("id", std::string());
}

// The reverse of savePeer(). It adds to the maps and overwrites equal keys but clears nothing, and
// it ignores sections and values of an unexpected type.
void loadPeer(Stores& s, const std::string& id, const Args& j) {
  const std::string owner = std::string(kPeerOwner) + id;
  auto take = [&](const char* name, std::map<std::string, Map>& maps, const std::string& key) {
    if (!j.contains(name) || !j[name].is_object()) return;
    for (auto it = j[name].begin(); it != j[name].end(); ++it)
      if (it->is_string()) maps[key][it.key()] = it->get<std::string>();
  };
  take("options", s.peer, id);
  take("ui_options", s.peerUi, id);
  take("session", s.session, owner);
  take("session_ui", s.sessionUi, owner);
  take("session_peer", s.sessionPeer, owner);
  // The entry has to be an object, since recentList() calls value() on it, which throws for other
  // types.
  if (j.contains("recent") && j["recent"].is_object()) s.recent[id] = j["recent"];
  if (j.contains("port_forwards") && j["port_forwards"].is_array() && !j["port_forwards"].empty())
    s.portForwards[id] = j["port_forwards"];
}

}  // namespace

// Loads under the lock and collects copies, then publishes the lists and records once the lock is
// released. Files are only read here; the first save comes with a later change.
void enablePeerMemory(const std::filesystem::path& folder) {
  auto& s = stores();
  Args recent, favourites = Args::array();
  std::map<std::string, Args> portForwards;
  {
    std::lock_guard lock(s.mutex);
    // Set first, because settingsFile() derives its path from it.
    s.memory = folder;
    std::error_code ec;
    // With the error code a folder that does not exist yet gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      const auto path = entry.path();
      // Skips foreign files and a leftover such as "123.json.tmp", whose extension is ".tmp".
      if (path.extension() != ".json" || !isFileName(path.stem().native())) continue;
      std::ifstream in(path);
      std::stringstream bytes;
      bytes << in.rdbuf();
      const auto j = Args::parse(bytes.str(), nullptr, false);
      if (j.is_object()) loadPeer(s, path.stem().native(), j);  // an unreadable file is left as it is
    }
    // Built after all files are loaded, as the order and the aliases depend on every peer.
    recent = recentList(s);
    portForwards = s.portForwards;
    // A missing file gives an empty text, which fails to parse, so the settings part is skipped.
    std::ifstream in(settingsFile(s));
    std::stringstream bytes;
    bytes << in.rdbuf();
    const auto settings = Args::parse(bytes.str(), nullptr, false);
    if (settings.is_object()) {
      for (const auto& [store, name] : kKeptStores)
        if (settings.contains(name) && settings[name].is_object())
          for (auto it = settings[name].begin(); it != settings[name].end(); ++it)
            if (it->is_string()) {
              write(s, store, it.key(), it->get<std::string>());
              // Marked as kept again right away. The next save rebuilds the file from this set,
              // and an option missing from it would be lost.
              s.kept.insert({store, it.key()});
            }
      if (settings.contains("favourites") && settings["favourites"].is_array())
        for (const auto& p : settings["favourites"]) favourites.push_back(withAlias(s, p));
      if (const auto socks = settings.value("socks", Args()); socks.is_object() && !text(socks, "proxy").empty())
        s.socks = {text(socks, "proxy"), text(socks, "username"),
                   zqp_common::config::stored_secret::decrypt(text(socks, "password")).text};
    }
  }
  setPeerList(PeerList::recent, std::move(recent));
  setPeerList(PeerList::fav, std::move(favourites));
  // A peer's port-forward rules are part of its record, as stored.
  for (auto& [id, rules] : portForwards) {
    // The record is fetched and written back so that its other fields stay.
    auto record = peerRecord(id);
    record["port_forwards"] = std::move(rules);
    setPeerRecord(id, std::move(record));
  }
}

void keepPortForwards(const std::string& id, const nlohmann::ordered_json& rules) {
  auto& s = stores();
  std::lock_guard lock(s.mutex);
  // Without a memory folder the rules are not even noted here.
  if (s.memory.empty()) return;
  // An empty list, or a value that is no list, removes the peer's rules.
  if (rules.is_array() && !rules.empty()) {
    s.portForwards[id] = rules;
  } else {
    s.portForwards.erase(id);
  }
  savePeer(s, id);
}

void keepStoredOption(Store store, const std::string& key, const std::string& value) {
  const Args favourites = peerList(PeerList::fav);
  auto& s = stores();
  std::lock_guard lock(s.mutex);
  write(s, store, key, value);
  // Emptying an option marks it as kept as well, but saveSettings() leaves it out for lack of a
  // value.
  s.kept.insert({store, key});
  saveSettings(s, favourites);
}

void saveFavourites() {
  const Args favourites = peerList(PeerList::fav);
  auto& s = stores();
  std::lock_guard lock(s.mutex);
  saveSettings(s, favourites);
}

bool sessionToggleOn(const std::string& sessionId, const std::string& key) {
  const auto peer = sessionPeer(sessionId);
  // The same rule for the owner as in settingsOwner(), with the peer looked up before the lock.
  // The user default counts when the session has no value of its own.
  const std::string owner = peer ? std::string(kPeerOwner) + *peer : sessionId;
  auto& s = stores();
  std::lock_guard lock(s.mutex);
  return sessionSetting(s, owner, key) == "Y";
}

std::string lastRemoteId() {
  auto& s = stores();
  std::lock_guard lock(s.mutex);
  return newestRecent(s);
}

void rememberPeerSession(const std::string& id, const nlohmann::ordered_json& peer) {
  auto& s = stores();
  Args recent;
  {
    std::lock_guard lock(s.mutex);
    // Without a memory folder no session is remembered, so the recent list and the last remote ID
    // are not updated here.
    if (s.memory.empty()) return;
    // The newest session is the one remembered last, also when the clock
    // has not moved on since the one before (or went back).
    int64_t at = s.clock ? s.clock()
                         : std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    // Moves the time past each stored one: with a clock at 1000 and an entry at 1500, the new time
    // is 1501. The peer's own older entry takes part too.
    for (const auto& [other, entry] : s.recent)
      if (auto it = entry.find("at"); it != entry.end() && it->is_number_integer()) at = std::max(at, it->get<int64_t>() + 1);
    // Replaces the peer's earlier entry, so a peer appears once in the recent list.
    s.recent[id] = Args{{"peer", peer}, {"at", at}};
    savePeer(s, id);
    recent = recentList(s);
  }
  setPeerList(PeerList::recent, std::move(recent));
}

void setMemoryClock(std::function<int64_t()> nowMs) {
  auto& s = stores();
  std::lock_guard lock(s.mutex);
  s.clock = std::move(nowMs);
}

void setFixedOption(const std::string& key, bool fixed) {
  auto& s = stores();
  std::lock_guard lock(s.mutex);
  if (fixed) {
    s.fixed.insert(key);
  } else {
    s.fixed.erase(key);
  }
}

std::optional<std::string> coreEnvironment(const std::string& key) {
  auto& s = stores();
  std::lock_guard lock(s.mutex);
  // The stored value wins over the process environment. An entry set to the empty text is returned
  // as such, while nullopt means the variable exists in neither.
  if (auto it = s.env.find(key); it != s.env.end()) return it->second;
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

namespace {

void resetOptionStores() {
  auto& s = stores();
  std::lock_guard lock(s.mutex);
  s.global.clear();
  s.local.clear();
  s.localUi.clear();
  s.userDefault.clear();
  s.builtin.clear();
  s.peer.clear();
  s.peerUi.clear();
  s.session.clear();
  s.sessionUi.clear();
  s.sessionPeer.clear();
  s.fixed.clear();
  s.env.clear();
  s.socks.clear();
  s.kbLayoutType.clear();
  s.nextTransferJobId = 1;
  // Ends saving but deletes no file; a later enablePeerMemory() can load the same folder again.
  s.memory.clear();
  s.recent.clear();
  s.portForwards.clear();
  s.kept.clear();
  s.clock = nullptr;
}

std::optional<Msg> answerOptionCall(const std::string& call, const Args& args) {
  auto& s = stores();
  std::vector<std::string> events;
  std::optional<Msg> answer;
  // Found before the lock, since it asks the session code. For other calls it stays empty and no
  // peer file is chosen by it.
  const std::string owner = call.starts_with("session_") ? settingsOwner(args) : std::string();
  // Lists the calls that end in saveSettings(). A new one has to be added here too, or a null
  // value would be written in place of the favourites and the saved list would be gone.
  const bool setsOption = call == "main_set_option" || call == "main_set_local_option" ||
                          call == "set_local_ui_option" || call == "main_set_user_default_option" ||
                          call == "main_set_socks";
  const Args favourites = setsOption ? peerList(PeerList::fav) : Args();  // read before the stores' lock; setters only
  {
    std::lock_guard lock(s.mutex);
    const auto key = text(args, "key");
    const auto id = text(args, "id");
    if (call == "main_get_option" || call == "main_get_option_sync") {
      answer = str(read(s, Store::Global, key));
    } else if (call == "main_set_option") {
      write(s, Store::Global, key, text(args, "value"));
      answer = null();
    } else if (call == "main_get_options") {
      answer = str(Args(s.global).dump());
    } else if (call == "main_get_local_option") {
      answer = str(read(s, Store::Local, key));
    } else if (call == "main_set_local_option") {
      write(s, Store::Local, key, text(args, "value"));
      answer = null();
    } else if (call == "get_local_ui_option") {
      answer = str(read(s, Store::LocalUi, text(args, "k")));
    } else if (call == "set_local_ui_option") {
      write(s, Store::LocalUi, text(args, "k"), text(args, "v"));
      answer = null();
    } else if (call == "main_get_user_default_option") {
      answer = str(read(s, Store::UserDefault, key));
    } else if (call == "main_set_user_default_option") {
      write(s, Store::UserDefault, key, text(args, "value"));
      answer = null();
    } else if (call == "main_get_buildin_option") {
      answer = str(read(s, Store::Builtin, key));
    } else if (call == "main_get_peer_option" || call == "main_get_peer_option_sync") {
      answer = str(read(s, Store::Peer, key, id));
    } else if (call == "main_set_peer_option") {
      write(s, Store::Peer, key, text(args, "value"), id);
      answer = null();
    } else if (call == "main_set_peer_alias") {
      // The alias is an ordinary peer option, so "main_get_peer_option" finds it and withAlias()
      // puts it into the lists.
      write(s, Store::Peer, std::string(keys::peer::kAlias), text(args, "alias"), id);
      answer = null();
    } else if (call == "main_get_peer_ui_option_sync") {
      answer = str(read(s, Store::PeerUi, text(args, "k"), id));
    } else if (call == "main_set_peer_ui_option_sync") {
      write(s, Store::PeerUi, text(args, "k"), text(args, "v"), id);
      answer = null();
    } else if (call == "main_get_last_remote_id") {
      answer = str(newestRecent(s));
    } else if (call == "main_is_option_fixed") {
      answer = boolean(s.fixed.contains(key));
    } else if (call == "get_local_kb_layout_type") {
      answer = str(s.kbLayoutType);
    } else if (call == "set_local_kb_layout_type") {
      s.kbLayoutType = text(args, "kbLayoutType");
      answer = null();
    } else if (call == "main_get_env") {
      answer = str(envOf(s, key));
    } else if (call == "main_set_env") {
      s.env[key] = text(args, "value");  // never the real process environment: other threads read it
      answer = null();
    } else if (call == "main_get_common" || call == "main_get_common_sync") {
      answer = str(commonAnswer(s, key));
    } else if (call == "main_set_common") {
      events = commonCommand(s, key, text(args, "value"));
      answer = null();
    } else if (call == "main_set_socks") {
      const auto proxy = text(args, "proxy");
      if (proxy.empty()) {
        s.socks.clear();
      } else {
        // Exactly three entries, the number saveSettings() checks for; an empty list means no
        // proxy.
        s.socks = {proxy, text(args, "username"), text(args, "password")};
      }
      saveSettings(s, favourites);  // kept for the next run, as the user set it
      answer = null();
    } else if (call == "main_get_socks") {
      answer = stringList(s.socks);
    } else if (call == "main_get_proxy_status") {
      answer = boolean(!s.socks.empty());
    } else if (call == "main_test_if_valid_server") {
      auto server = text(args, "server");
      if (auto scheme = server.find("://"); scheme != std::string::npos) server = server.substr(scheme + 3);
      // The empty text means that the address is valid.
      answer = str(isServerAddress(server) ? "" : "Invalid server address");
    } else if (call == "main_is_using_public_server") {
      answer = boolean(read(s, Store::Global, std::string(keys::global::kCustomRendezvousServer)).empty());
    } else if (call == "main_get_api_server") {
      // No public default here: without own servers the address is empty.
      auto api = trimSlash(read(s, Store::Global, std::string(keys::global::kApiServer)));
      // The user's own API server comes first; without one the address is derived from the
      // rendezvous server, and stays empty when that is unset.
      answer = str(api.empty() ? apiOfRendezvous(read(s, Store::Global, std::string(keys::global::kCustomRendezvousServer))) : api);
    } else if (call == "main_get_home_dir") {
      answer = str(homeDir());
    } else if (call == "main_video_save_directory") {
      const auto chosen = read(s, Store::Local, std::string(keys::local::kVideoSaveDirectory));
      answer = str(chosen.empty() ? homeDir() + "/Movies" : chosen);
    } else if (call == "main_get_license") {
      answer = str("Stand-in core: no licence text is bundled with this build.");
    } else if (call == "main_get_langs") {
      // The literal is split because a raw string takes no escapes, and because the "a" that
      // follows is a hex digit and would be read as part of the escape. The two bytes are the
      // UTF-8 form of the c with cedilla.
      answer = str(R"([["en","English"],["de","Deutsch"],["fr","Fran)" "\xc3\xa7" R"(ais"]])");
    } else {
      answer = answerSessionOption(s, call, args, owner);
    }
    // An unanswered call changed nothing here, so there is nothing to save.
    if (answer && !s.memory.empty()) {
      // A session call saves the file of the peer it belongs to, and a session without a known
      // peer has no file. The peer setters name their peer in "id".
      if (owner.starts_with(kPeerOwner)) savePeer(s, owner.substr(kPeerOwner.size()));
      else if (call.starts_with("main_set_peer") && !id.empty()) savePeer(s, id);
      // The options the user sets are kept for the next run.
      const std::pair<const char*, Store> setters[] = {{"main_set_option", Store::Global},
                                                       {"main_set_local_option", Store::Local},
                                                       {"set_local_ui_option", Store::LocalUi},
                                                       {"main_set_user_default_option", Store::UserDefault}};
      for (const auto& [setter, store] : setters)
        if (call == setter) {
          // The local UI option passes its key as "k", the other setters as "key".
          s.kept.insert({store, call == "set_local_ui_option" ? text(args, "k") : key});
          saveSettings(s, favourites);
        }
    }
  }
  // Posted after the lock is released, so a receiver that makes another option call does not run
  // into it.
  for (const auto& e : events) postGlobalEvent(e);
  return answer;
}

}  // namespace

const Area kOptionsArea{.answer = answerOptionCall, .reset = resetOptionStores};

}  // namespace stand_in::core

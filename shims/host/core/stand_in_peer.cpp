/*
 * Holds one process-wide record of the peer's displays, an optional script and the open sessions,
 * and builds from it the messages for a starting stream. The session calls add and erase entries
 * that the counting functions read, while the display and script setters change what later starts
 * receive. Each function that touches this record takes its mutex, and the two that build messages
 * copy what they need and let go of the lock first.
 */
#include "stand_in_peer.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <sstream>

namespace stand_in::core {

namespace {

struct Session {
  std::string peerId;
  SessionKind kind;
};

// The mutex is not recursive: a function holding it must not call another one here that locks.
struct PeerState {
  std::mutex mutex;
  std::vector<PeerDisplay> displays = defaultPeerDisplays();
  PeerScript script;
  std::map<std::string, Session> sessions;  // by session id
};

PeerState& peer() {
  static auto* s = new PeerState();  // never destroyed: the core's worker outlives main
  return *s;
}

}  // namespace

std::vector<PeerDisplay> defaultPeerDisplays() { return {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}; }

void setPeerDisplays(std::vector<PeerDisplay> displays) {
  std::lock_guard lock(peer().mutex);
  peer().displays = std::move(displays);
}

std::vector<PeerDisplay> parsePeerDisplays(const std::string& spec) {
  std::vector<PeerDisplay> out;
  std::stringstream parts(spec);
  std::string part;
  int32_t x = 0;
  while (std::getline(parts, part, ',')) {
    const auto cross = part.find('x');
    if (cross == std::string::npos) return {};
    try {
      size_t used = 0;
      const int w = std::stoi(part.substr(0, cross), &used);
      // A number must fill its whole side of the "x", so "19a0x1080" and "1x2x3" both give an
      // empty list, not a partial one.
      if (used != cross) return {};
      const std::string rest = part.substr(cross + 1);
      const int h = std::stoi(rest, &used);
      if (used != rest.size() || w <= 0 || h <= 0) return {};
      out.push_back({x, 0, w, h});
      // The next display starts where this one ends: "1920x1080,1280x1024" puts the second at x =
      // 1920.
      x += w;
    } catch (const std::exception&) {
      return {};
    }
  }
  return out;
}

void scriptPeer(PeerScript script) {
  std::lock_guard lock(peer().mutex);
  peer().script = std::move(script);
}

Msg eventItem(const std::string& json) { return arr({i32(0), str(json)}); }

std::vector<Msg> defaultPeerItems(const std::string& peerId, const std::vector<int32_t>& shown) {
  std::vector<PeerDisplay> displays;
  {
    std::lock_guard lock(peer().mutex);
    displays = peer().displays;
  }
  using Json = nlohmann::ordered_json;
  Json list = Json::array();
  for (const auto& d : displays)
    list.push_back({{"x", d.x}, {"y", d.y}, {"width", d.width}, {"height", d.height}, {"cursor_embedded", 0},
                    {"original_width", d.width}, {"original_height", d.height}, {"scaled_width", d.width}});
  Json resolutions = Json::array();
  if (!displays.empty()) {
    // An index past the end falls back to the last display: with two displays, 5 becomes 1. A
    // negative one turns huge as size_t and lands there too. The check for an empty list must come
    // first, since size() - 1 would wrap around.
    const auto& first = displays[shown.empty() ? 0 : std::min<size_t>(shown[0], displays.size() - 1)];
    resolutions.push_back({{"width", first.width}, {"height", first.height}});
    resolutions.push_back({{"width", 1280}, {"height", 720}});
    resolutions.push_back({{"width", 1600}, {"height", 900}});
  }
  const Json ready{{"name", "connection_ready"}, {"secure", "true"}, {"direct", "true"}, {"stream_type", "tcp"}};
  // Displays and resolutions are dumped to text before they go in, so a reader has to parse those
  // two fields a second time.
  const Json info{{"name", "peer_info"},
                  {"version", "1.4.0"},
                  {"username", "stand-in"},
                  {"hostname", "stand-in-peer-" + peerId},
                  {"platform", "Linux"},
                  {"sas_enabled", "false"},
                  {"current_display", std::to_string(shown.empty() ? 0 : shown[0])},
                  {"displays", list.dump()},
                  {"resolutions", Json{{"resolutions", resolutions}}.dump()},
                  {"features", R"({"privacy_mode":false})"},
                  {"platform_additions", "{}"}};
  const Json permission{{"name", "permission"}, {"keyboard", "true"}, {"clipboard", "true"}, {"audio", "true"},
                        {"file", "true"},       {"restart", "true"},  {"recording", "true"}};
  const Json cursor{{"name", "cursor_id"}, {"id", "1"}};
  return {eventItem(ready.dump()), eventItem(info.dump()), eventItem(permission.dump()), eventItem(cursor.dump())};
}

std::vector<Msg> peerItemsForStart(const std::string& peerId, const std::vector<int32_t>& displays) {
  PeerScript script;
  {
    std::lock_guard lock(peer().mutex);
    script = peer().script;
  }
  // Runs on a copy, outside the lock: defaultPeerItems locks again, and a script may call it or
  // the setters without deadlock.
  return script ? script(peerId, displays) : defaultPeerItems(peerId, displays);
}

int32_t sessionsOf(const std::string& peerId, int32_t kind) {
  std::lock_guard lock(peer().mutex);
  int32_t n = 0;
  for (const auto& [id, s] : peer().sessions) n += s.peerId == peerId && static_cast<int32_t>(s.kind) == kind;
  return n;
}

size_t sessionCount() {
  std::lock_guard lock(peer().mutex);
  return peer().sessions.size();
}

void peerSessionAdded(const std::string& sessionId, const std::string& peerId, SessionKind kind) {
  std::lock_guard lock(peer().mutex);
  // An id already present is overwritten, so a session counts once, under its latest peer and
  // kind.
  peer().sessions[sessionId] = Session{peerId, kind};
}

void peerSessionClosed(const std::string& sessionId) {
  std::lock_guard lock(peer().mutex);
  peer().sessions.erase(sessionId);
}

// Each of the first three parts takes three decimal digits: "1.4" goes 1, 1004, 1004000. Missing
// or unreadable parts count as 0, a fourth is ignored, and numbers order like versions only while
// the later parts stay below 1000.
int64_t versionNumber(const std::string& version) {
  int64_t number = 0;
  std::stringstream parts(version);
  std::string part;
  for (int i = 0; i < 3; ++i) {
    int64_t v = 0;
    if (std::getline(parts, part, '.')) {
      try {
        v = std::stoll(part);
      } catch (const std::exception&) {
        v = 0;
      }
    }
    number = number * 1000 + v;
  }
  return number;
}

void resetPeer() {
  std::lock_guard lock(peer().mutex);
  peer().displays = defaultPeerDisplays();
  // An empty function makes peerItemsForStart use the default items again.
  peer().script = nullptr;
  peer().sessions.clear();
}

}  // namespace stand_in::core

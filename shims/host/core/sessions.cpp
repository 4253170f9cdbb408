#include "sessions.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core_areas.h"
#include "frames.h"
#include "live.h"
#include "option_stores.h"

namespace stand_in::core {

namespace {

struct Frame {
  std::vector<uint8_t> buffer;
  bool lent = false;
};

struct Session {
  std::string peerId;
  SessionKind kind;
};

struct Sessions {
  std::mutex mutex;
  std::condition_variable frameReleased;
  std::map<std::string, int64_t> ports;
  std::map<std::string, Session> held;  // by session id
  std::vector<PeerDisplay> displays = defaultPeerDisplays();
  PeerScript script;
  std::string version;  // chosen by setPeerVersion
  std::map<std::pair<std::string, int32_t>, Frame> frames;
  std::thread pattern;
  std::atomic<bool> stopPattern{false};
};

Sessions& sessions() {
  static auto* s = new Sessions();  // never destroyed: exports may run after main
  return *s;
}

SessionKind kindOf(const Args& args) {
  if (args["isFileTransfer"].get<bool>()) return SessionKind::fileTransfer;
  if (args["isViewCamera"].get<bool>()) return SessionKind::viewCamera;
  if (args["isPortForward"].get<bool>()) return args["isRdp"].get<bool>() ? SessionKind::rdp : SessionKind::portForward;
  if (args["isTerminal"].get<bool>()) return SessionKind::terminal;
  return SessionKind::defaultConn;
}

std::optional<Msg> answerFrame(const std::string& call, const Args& args) {
  auto& s = sessions();
  std::lock_guard lock(s.mutex);
  auto& frame = s.frames[{args["sessionId"].get<std::string>(), static_cast<int32_t>(args["display"].get<uint64_t>())}];
  if (call == "session_get_rgba_size") return i64(frame.lent ? static_cast<int64_t>(frame.buffer.size()) : 0);
  if (frame.lent) {
    frame.lent = false;
    countUp(&Counters::framesReleased);
    s.frameReleased.notify_all();
  }
  return null();
}

std::optional<Msg> answer(const std::string& call, const Args& args) {
  if (call == "session_get_rgba_size" || call == "session_next_rgba") return answerFrame(call, args);
  auto& s = sessions();
  if (call == "session_add_sync" || call == "session_add_existed_sync") {
    const SessionKind kind = call == "session_add_sync" ? kindOf(args)
                             : args["isViewCamera"].get<bool>() ? SessionKind::viewCamera
                                                                 : SessionKind::defaultConn;
    std::lock_guard lock(s.mutex);
    s.held[args["sessionId"].get<std::string>()] = Session{args["id"].get<std::string>(), kind};
    return str("");
  }
  if (call == "peer_get_sessions_count")
    return i32(sessionsOf(args["id"].get<std::string>(), args["connType"].get<int32_t>()));
  if (call == "session_close") {
    std::lock_guard lock(s.mutex);
    s.held.erase(args["sessionId"].get<std::string>());
    return null();
  }
  if (call == "version_to_number") return i64(versionNumber(args["v"].get<std::string>()));
  if (call == "is_support_multi_ui_session" && liveSettings().on)
    return boolean(versionNumber(args["version"].get<std::string>()) >= versionNumber(kMultiUiSessionVersion));
  return std::nullopt;
}

// The working core's peer reconnects a session as a new connection starts:
// its usual first items come again (the peer shows its first display, as
// for a new connection), and its frames follow (the frames area).
void reconnect(const std::string& sessionId) {
  if (!liveSettings().on) return;
  const auto peer = sessionPeer(sessionId);
  if (!peer) return;
  for (auto& item : defaultPeerItems(*peer, {})) postSessionItem(sessionId, std::move(item));
  reconnectSession(sessionId);
}

// A closed session's stream ends with "close".
void afterReply(const std::string& call, const Args& args) {
  if (call == "session_reconnect") return reconnect(args["sessionId"].get<std::string>());
  if (call != "session_close") return;
  std::optional<int64_t> port;
  {
    std::lock_guard lock(sessions().mutex);
    auto it = sessions().ports.find(args["sessionId"].get<std::string>());
    if (it == sessions().ports.end()) return;
    port = it->second;
    sessions().ports.erase(it);
  }
  post(*port, replyOk(eventItem("close")));
  post(*port, replyEnd());
}

bool openStream(const std::string& call, const Args& args, int64_t port) {
  if (call != "session_start" && call != "session_start_with_displays") return false;
  std::vector<int32_t> shown;
  if (args.contains("displays"))
    for (const auto& d : args["displays"]) shown.push_back(d.get<int32_t>());
  PeerScript script;
  {
    std::lock_guard lock(sessions().mutex);
    sessions().ports[args["sessionId"].get<std::string>()] = port;
    script = sessions().script;
  }
  const std::string peerId = args["id"].get<std::string>();
  rememberPeerSession(peerId, nlohmann::ordered_json{{"id", peerId},
                                                     {"username", "stand-in"},
                                                     {"hostname", "stand-in-peer-" + peerId},
                                                     {"platform", peerPlatform()}});
  for (auto& item : script ? script(peerId, shown) : defaultPeerItems(peerId, shown)) post(port, replyOk(std::move(item)));
  return true;
}

void forget() {
  stopTestPattern();
  std::lock_guard lock(sessions().mutex);
  sessions().ports.clear();
  sessions().frames.clear();
  sessions().held.clear();
  sessions().displays = defaultPeerDisplays();
  sessions().script = nullptr;
  sessions().version.clear();
}

}  // namespace

const Area kSessionsArea{.answer = answer, .afterReply = afterReply, .openStream = openStream, .reset = forget};

void postSessionItem(const std::string& sessionId, Msg item) {
  if (auto port = sessionPort(sessionId)) post(*port, replyOk(std::move(item)));
}

std::optional<int64_t> sessionPort(const std::string& sessionId) {
  std::lock_guard lock(sessions().mutex);
  auto it = sessions().ports.find(sessionId);
  if (it == sessions().ports.end()) return std::nullopt;
  return it->second;
}

void startTestPattern(const std::string& sessionId, int32_t display, int32_t width, int32_t height, int32_t count) {
  stopTestPattern();
  auto& s = sessions();
  s.stopPattern = false;
  {
    std::lock_guard lock(s.mutex);
    s.frames[{sessionId, display}] = Frame{std::vector<uint8_t>(static_cast<size_t>(width) * height * 4), false};
  }
  s.pattern = std::thread([&s, sessionId, display, width, height, count] {
    // Each frame is filled outside the lock, then swapped in: calls of the UI never wait on the fill.
    std::vector<uint8_t> next(static_cast<size_t>(width) * height * 4);
    for (int32_t n = 0; n < count; ++n) {
      for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
          uint8_t* p = &next[(static_cast<size_t>(y) * width + x) * 4];
          p[0] = patternByte(n);
          p[1] = static_cast<uint8_t>(x);
          p[2] = static_cast<uint8_t>(y);
          p[3] = 0xff;
        }
      std::unique_lock lock(s.mutex);
      s.frameReleased.wait(lock, [&] { return s.stopPattern || !s.frames[{sessionId, display}].lent; });
      if (s.stopPattern) return;
      auto& frame = s.frames[{sessionId, display}];
      frame.buffer.swap(next);
      frame.lent = true;
      countUp(&Counters::framesLent);
      auto port = s.ports.find(sessionId);
      if (port == s.ports.end()) return;
      const int64_t p = port->second;
      lock.unlock();
      postNow(p, replyOk(arr({i32(1), i32(display)})));
    }
  });
}

void stopTestPattern() {
  auto& s = sessions();
  if (!s.pattern.joinable()) return;
  {
    std::lock_guard lock(s.mutex);
    s.stopPattern = true;
  }
  s.frameReleased.notify_all();
  s.pattern.join();
}

int32_t sessionsOf(const std::string& peerId, int32_t kind) {
  std::lock_guard lock(sessions().mutex);
  int32_t n = 0;
  for (const auto& [id, held] : sessions().held) n += held.peerId == peerId && static_cast<int32_t>(held.kind) == kind;
  return n;
}

size_t sessionCount() {
  std::lock_guard lock(sessions().mutex);
  return sessions().held.size();
}

void scriptPeer(PeerScript script) {
  std::lock_guard lock(sessions().mutex);
  sessions().script = std::move(script);
}

Msg eventItem(const std::string& json) { return arr({i32(0), str(json)}); }

std::vector<PeerDisplay> defaultPeerDisplays() { return {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}; }

std::vector<PeerDisplay> peerDisplays() {
  std::lock_guard lock(sessions().mutex);
  return sessions().displays;
}

void setPeerDisplays(std::vector<PeerDisplay> displays) {
  std::lock_guard lock(sessions().mutex);
  sessions().displays = std::move(displays);
}

std::vector<PeerDisplay> parsePeerDisplays(const std::string& text) {
  std::vector<PeerDisplay> out;
  std::stringstream parts(text);
  std::string part;
  int32_t x = 0;
  while (std::getline(parts, part, ',')) {
    const auto cross = part.find('x');
    if (cross == std::string::npos) return {};
    try {
      size_t used = 0;
      const int w = std::stoi(part.substr(0, cross), &used);
      if (used != cross) return {};
      const std::string rest = part.substr(cross + 1);
      const int h = std::stoi(rest, &used);
      if (used != rest.size() || w <= 0 || h <= 0) return {};
      out.push_back({x, 0, w, h});
      x += w;
    } catch (const std::exception&) {
      return {};
    }
  }
  return out;
}

std::vector<Msg> defaultPeerItems(const std::string& peerId, const std::vector<int32_t>& shown) {
  std::vector<PeerDisplay> displays;
  {
    std::lock_guard lock(sessions().mutex);
    displays = sessions().displays;
  }
  using Json = nlohmann::ordered_json;
  Json list = Json::array();
  for (const auto& d : displays)
    list.push_back({{"x", d.x}, {"y", d.y}, {"width", d.width}, {"height", d.height}, {"cursor_embedded", 0},
                    {"original_width", d.shownOriginalWidth()}, {"original_height", d.shownOriginalHeight()},
                    {"scaled_width", d.width}});
  const int32_t current = shown.empty() ? 0 : shown[0];
  Json resolutions = Json::array();
  if (!displays.empty()) {
    const auto& d = displays[std::clamp<size_t>(static_cast<size_t>(std::max(current, 0)), 0, displays.size() - 1)];
    for (const auto& [w, h] : {std::pair{d.width, d.height}, std::pair{1280, 720}, std::pair{1600, 900}})
      resolutions.push_back({{"width", w}, {"height", h}});
  }
  const Json ready{{"name", "connection_ready"}, {"secure", "true"}, {"direct", "true"}, {"stream_type", "tcp"}};
  const Json info{{"name", "peer_info"},
                  {"version", peerVersion()},
                  {"username", "stand-in"},
                  {"hostname", "stand-in-peer-" + peerId},
                  {"platform", peerPlatform()},
                  {"sas_enabled", "false"},
                  {"current_display", std::to_string(current)},
                  {"displays", list.dump()},
                  {"resolutions", Json{{"resolutions", resolutions}}.dump()},
                  {"features", R"({"privacy_mode":false})"},
                  {"platform_additions", "{}"}};
  const Json permission{{"name", "permission"}, {"keyboard", "true"}, {"clipboard", "true"}, {"audio", "true"},
                        {"file", "true"},       {"restart", "true"},  {"recording", "true"}};
  const Json cursor{{"name", "cursor_id"}, {"id", "1"}};
  return {eventItem(ready.dump()), eventItem(info.dump()), eventItem(permission.dump()), eventItem(cursor.dump())};
}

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

std::optional<SessionKind> sessionKind(const std::string& sessionId) {
  std::lock_guard lock(sessions().mutex);
  auto it = sessions().held.find(sessionId);
  if (it == sessions().held.end()) return std::nullopt;
  return it->second.kind;
}

void setPeerVersion(std::string version) {
  std::lock_guard lock(sessions().mutex);
  sessions().version = std::move(version);
}

std::string peerVersion() {
  {
    std::lock_guard lock(sessions().mutex);
    if (!sessions().version.empty()) return sessions().version;
  }
  return liveSettings().on ? kNewestPeerVersion : "1.4.0";
}

std::optional<std::string> sessionPeer(const std::string& sessionId) {
  std::lock_guard lock(sessions().mutex);
  auto it = sessions().held.find(sessionId);
  if (it == sessions().held.end()) return std::nullopt;
  return it->second.peerId;
}

}  // namespace stand_in::core

using namespace stand_in::core;

extern "C" {

QEXA_CORE_EXPORT uint8_t* session_get_rgba(const char* sessionId, int32_t display) {
  const CoreCall inCore;
  std::lock_guard lock(sessions().mutex);
  // Asked with every frame: the pair is found without making a key.
  const std::string_view id(sessionId);
  for (auto& [key, frame] : sessions().frames)
    if (key.second == display && key.first == id) return frame.lent ? frame.buffer.data() : nullptr;
  return pacedFrame(id, display);
}

}  // extern "C"

// Sessions and frames of the stand-in core: the sessions it holds (added,
// taken over, counted per peer and kind, closed), the stream of each
// session with the peer the core plays on it, and test-pattern frames lent
// to the UI under the borrow-and-release contract (a frame is never touched
// from its rgba item until "wire_session_next_rgba").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "messages.h"

namespace stand_in::core {

// Session stream items to the stream of a session (its lower-case id).
void postSessionItem(const std::string& sessionId, Msg item);
std::optional<int64_t> sessionPort(const std::string& sessionId);

// Test-pattern frames for a session display: each frame fills B with the
// frame number, G with x and R with y (alpha 255); the next frame is made
// only after the UI released the previous one.
void startTestPattern(const std::string& sessionId, int32_t display, int32_t width, int32_t height, int32_t frames);
void stopTestPattern();
// The number the pattern encodes for frame n.
inline uint8_t patternByte(int64_t frame) { return static_cast<uint8_t>(frame & 0xff); }

// The core's numbering of session kinds, as it counts them.
enum class SessionKind : int32_t { defaultConn = 0, fileTransfer = 1, portForward = 2, rdp = 3, terminal = 4, viewCamera = 5 };
// The sessions the core holds ("session_add_sync", "session_add_existed_sync";
// "session_close" removes one and ends its stream with "close").
int32_t sessionsOf(const std::string& peerId, int32_t kind);
size_t sessionCount();
// The peer of a session the core holds, and its kind.
std::optional<std::string> sessionPeer(const std::string& sessionId);
std::optional<SessionKind> sessionKind(const std::string& sessionId);

// The peer the core plays. A starting stream receives the script's items
// (each a whole EventToUI message); by default "connection_ready",
// "peer_info" with the peer's displays, a "permission" and a "cursor_id".
// displays are those the window shows (empty: a new session).
using PeerScript = std::function<std::vector<Msg>(const std::string& peerId, const std::vector<int32_t>& displays)>;
void scriptPeer(PeerScript script);  // an empty script restores the default peer
std::vector<Msg> defaultPeerItems(const std::string& peerId, const std::vector<int32_t>& displays);
Msg eventItem(const std::string& json);  // [0, json]

struct PeerDisplay {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  // The size the display had before a resolution change (0: its size now).
  int32_t originalWidth = 0;
  int32_t originalHeight = 0;
  int32_t shownOriginalWidth() const { return originalWidth > 0 ? originalWidth : width; }
  int32_t shownOriginalHeight() const { return originalHeight > 0 ? originalHeight : height; }
};
// The default peer's displays: 1920x1080 and, to its right, 1280x1024.
std::vector<PeerDisplay> defaultPeerDisplays();
void setPeerDisplays(std::vector<PeerDisplay> displays);
std::vector<PeerDisplay> peerDisplays();
// "1920x1080,1280x1024": displays side by side; empty when a part does not read.
std::vector<PeerDisplay> parsePeerDisplays(const std::string& text);

// "1.2.3" -> 1002003: how the core compares versions ("wire_version_to_number").
int64_t versionNumber(const std::string& version);

// The version the peer reports in "peer_info": the working core's peer is
// of the newest version any feature asks for, the plain core's "1.4.0";
// setPeerVersion chooses another (empty: the default again).
inline constexpr const char* kNewestPeerVersion = "1.4.8";
void setPeerVersion(std::string version);
std::string peerVersion();
// Peers from this version on hold several UI sessions on one connection
// ("wire_is_support_multi_ui_session"; the working core only).
inline constexpr const char* kMultiUiSessionVersion = "1.2.0";

}  // namespace stand_in::core

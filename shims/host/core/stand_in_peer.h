// The peer the stand-in core plays: the sessions it holds (added, taken
// over, closed) and what a session's stream receives when it starts - by
// default "connection_ready", "peer_info" with the peer's displays, a
// "permission" and a "cursor_id". Tests replace the script; the host
// chooses the displays.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stand_in_core.h"

namespace stand_in::core {

// The core's numbering of session kinds, as it counts them.
enum class SessionKind : int32_t { defaultConn = 0, fileTransfer = 1, portForward = 2, rdp = 3, terminal = 4, viewCamera = 5 };

struct PeerDisplay {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};
// The default peer's displays: 1920x1080 and, to its right, 1280x1024.
std::vector<PeerDisplay> defaultPeerDisplays();
void setPeerDisplays(std::vector<PeerDisplay> displays);
// "1920x1080,1280x1024": displays side by side; empty when a part does not read.
std::vector<PeerDisplay> parsePeerDisplays(const std::string& spec);

// The items a starting stream receives (each a whole EventToUI message);
// displays are those the window shows (empty: a new session).
using PeerScript = std::function<std::vector<Msg>(const std::string& peerId, const std::vector<int32_t>& displays)>;
void scriptPeer(PeerScript script);  // an empty script restores the default peer
std::vector<Msg> defaultPeerItems(const std::string& peerId, const std::vector<int32_t>& displays);
Msg eventItem(const std::string& json);

// The sessions the core holds.
int32_t sessionsOf(const std::string& peerId, int32_t kind);
size_t sessionCount();

// The core's side of the session calls (called by the session file).
void peerSessionAdded(const std::string& sessionId, const std::string& peerId, SessionKind kind);
void peerSessionClosed(const std::string& sessionId);
std::vector<Msg> peerItemsForStart(const std::string& peerId, const std::vector<int32_t>& displays);
int64_t versionNumber(const std::string& version);  // "1.2.3" -> 1002003
void resetPeer();

}  // namespace stand_in::core

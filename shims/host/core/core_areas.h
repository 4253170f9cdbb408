// How the stand-in core hands a call to the area that answers it. Each area
// file defines one Area; the core asks them in turn for a call that no test
// scripted, and falls back to the empty value of the call's result type.
// Areas answer outside the core's lock (each keeps a lock of its own where
// it holds state) and may post through post() and postGlobalEvent().
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core_exports.h"
#include "stand_in_core.h"

namespace stand_in::core {

struct Area {
  // The value of a sync call ([value, true]) or the one reply of an async
  // call (replyOk(value)); nullopt for calls of other areas.
  std::optional<Msg> (*answer)(const std::string& call, const Args& args) = nullptr;
  // The whole reply of an async call that may fail (replyOk or
  // replyError); nullopt for calls the area leaves to answer().
  std::optional<Msg> (*reply)(const std::string& call, const Args& args) = nullptr;
  // What the core posts after the reply of an async call it answered itself
  // (not scripted), such as events it passes on.
  void (*afterReply)(const std::string& call, const Args& args) = nullptr;
  // Takes a stream opened by the UI; false for streams of other areas.
  bool (*openStream)(const std::string& call, const Args& args, int64_t port) = nullptr;
  // How long the reply of an async call waits before it is posted, as a
  // core's slow work would: nullopt posts it at once (and for calls of
  // other areas), a negative delay holds it until releaseHeldReplies(); afterReply is
  // not run for a reply held back.
  std::optional<int64_t> (*replyDelayMs)(const std::string& call, const Args& args) = nullptr;
  // Forgets what the area holds (reset()).
  void (*reset)() = nullptr;
};

extern const Area kSessionsArea;
extern const Area kOptionsArea;
extern const Area kFilesArea;
extern const Area kTerminalForwardingArea;
extern const Area kConnectionManagerArea;
extern const Area kPeersArea;
extern const Area kAccountHttpArea;
extern const Area kAppInfoArea;
extern const Area kSecurityArea;
extern const Area kFramesArea;
extern const Area kPromptsArea;
extern const Area kDownloadsArea;
extern const Area kAddressBookArea;
extern const Area kGroupsArea;
extern const Area kLiveArea;

// Adds one to a counter of counters() (areas count what they lend).
void countUp(int64_t Counters::*counter);

}  // namespace stand_in::core

// Sessions and frames of the stand-in core: the stream of each session, and
// test-pattern frames lent to the UI under the borrow-and-release contract
// (a frame is never touched from its rgba item until "wire_session_next_rgba").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace stand_in::core

// Paced frames, textures and cursors of the stand-in core: test-pattern
// frames for any number of (session, display) pairs at a chosen rate, lent
// to the UI under the borrow-and-release contract (a frame in the UI's
// hands is never touched; a tick that finds it still lent drops nothing
// and counts a late frame), written into a registered pixel buffer instead
// while texture rendering is on, and the peer's cursor images and moves.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_exports.h"

namespace stand_in::core {

struct PatternTarget {
  std::string sessionId;
  int32_t display = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool together = false;  // shown with the session's other displays ("All monitors")
};
// Frames for every target, `fps` per second each, until stopped or `frames`
// frames per target were made (0: no end), into the target's registered
// pixel buffer while texture rendering is on or the target is shown
// together with others, else lent. Frame n fills B with n, G with
// x and R with y (alpha 255), as the single-display test pattern does;
// the red of display d's rows is shifted by 64 per display (patternRed), so
// a test or a user tells the displays apart.
inline uint8_t patternRed(int32_t display, int32_t y) { return static_cast<uint8_t>((y + 64 * display) & 0xff); }
void startPacedPattern(std::vector<PatternTarget> targets, double fps, int64_t frames = 0);
void stopPacedPattern();
struct PacedCounters {
  int64_t made = 0;     // frames lent or written
  int64_t late = 0;     // ticks that found the previous frame still lent
  int64_t written = 0;  // frames written into a pixel buffer
  int64_t skipped = 0;  // frames an endless stream left out after a stall
  int64_t unsent = 0;   // frames for a session whose stream was not open
};
PacedCounters pacedCounters();
// When the frame the UI last asked for was posted as ready (steady clock,
// nanoseconds): where its wait in the UI's queue begins.
int64_t lastFramePostedNs();
// The pacer's clock in nanoseconds, read by the pacers started after it is
// set; a test that moves its own clock calls pacerClockMoved(). Empty: the
// steady clock.
void setPacerClock(std::function<int64_t()> nowNs);
void pacerClockMoved();
// The lent frame of a pair, or nullptr (the raw frame export asks).
uint8_t* pacedFrame(std::string_view sessionId, int32_t display);
// The frame calls of a paced pair, as its answer: the lent frame's size
// ("session_get_rgba_size"), or 0 once the lent frame is given back
// ("session_next_rgba", `release`); nothing for a pair not paced.
std::optional<int64_t> pacedFrameCall(bool release, std::string_view sessionId, int32_t display);

// With a rate above 0, every remote-desktop and camera session stream that
// starts gets the pattern for the displays it shows (the peer's display
// sizes), then for those "session_switch_display" asks for, and the peer's
// cursor image; a closed session's frames stop. A session whose peer asks
// for a login first gets no frame until it is admitted. File-transfer,
// terminal and tunnel sessions get none. 0 turns it off.
void setAutoPattern(double fps);
// The auto pattern's peer holds its frames (its screen stands still) until
// let go, when it streams what its sessions show again.
void holdAutoPattern(bool held);
// Whether a paced frame is lent to the UI now.
bool anyFrameLent();
// Writes frame 0 of a display's pattern (the peer's display size) as a PNG
// file: the peer's screenshot. Empty on success, else the error text.
std::string writePatternPng(const std::string& path, int32_t display);

// The session's login was accepted: its frames start.
void admitSession(const std::string& sessionId);
// The session was connected again: its frames show the peer's first display.
void reconnectSession(const std::string& sessionId);
// The peer's user moves its cursor along a circle, a second of moves every
// three seconds (off by default: the peer's cursor is where the session's
// pointer puts it, and the peer posts no moves of its own).
void setPeerCursorMoves(bool on);

// A session's display changed its size: its auto-pattern frames follow.
void resizeAutoPattern(const std::string& sessionId, int32_t display, int32_t width, int32_t height);
// The peer's quality figures ("update_quality_status") for a session.
void postQualityStatus(const std::string& sessionId, double fps);

// The peer's cursor: an image item (kept for "session_get_cursor_shape"
// until forgotten) and a move ("cursor_position").
void postCursorImage(const std::string& sessionId, const std::string& id, int64_t hotx, int64_t hoty, int64_t width,
                     int64_t height, std::vector<uint8_t> rgba);
void postCursorPosition(const std::string& sessionId, int32_t x, int32_t y);
void forgetCursorShape(const std::string& id);

}  // namespace stand_in::core

// The JSON texts of pointer input: `MouseMessage` (sent with
// sessionSendMouse, every value a text) and `PointerEventToCore` (sent with
// sessionSendPointer: touch scale and the pan gestures of Android peers).
// Builders only; which events send what is the input model's business.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace ui::bridge {

// Modifier flags held in the input model; each held one adds "true".
struct InputModifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool command = false;
};

// "left" (1), "right" (2), "wheel" (4), "back" (8), "forward" (16); any
// other value (none, or several bits) is the empty text.
std::string_view mouseButtonName(int buttons);

class MouseMessage {
 public:
  // A pointer event over the remote image: type "down", "up" or "" (a
  // move); a move carries the remote position (truncated), down and up "0".
  static MouseMessage pointer(std::string_view type, int buttons, double x, double y);
  // A button of a touch gesture, a tap or relative mouse mode.
  static MouseMessage button(std::string_view type, int buttons);
  static MouseMessage move(double x, double y);
  // A three-finger vertical drag step; y is 1 or -1.
  static MouseMessage touchScroll(std::string_view peerId, int y);
  static MouseMessage relativeMove(int dx, int dy);
  static MouseMessage relativeModeOn();
  static MouseMessage relativeModeOff();

  // Appends the held modifiers: "ctrl", "shift", "alt", "command".
  MouseMessage& modify(const InputModifiers& modifiers);
  std::string toJson() const;
  const std::vector<std::pair<std::string, std::string>>& members() const { return _members; }

  // The wheel text: only the dominant axis (vertical when both are equal)
  // moves, -1 for a positive integer part, 1 for a negative one, else 0.
  static std::string wheel(double dx, double dy);
  // The trackpad text with integer deltas; nothing for a zero delta.
  static std::optional<std::string> trackpad(int dx, int dy);

 private:
  MouseMessage& add(std::string key, std::string value);
  std::vector<std::pair<std::string, std::string>> _members;
};

struct PointerEventToCore {
  std::string k = "touch";
  std::string t;
  nlohmann::ordered_json v;

  static PointerEventToCore scale(int value);
  static PointerEventToCore panStart(int x, int y);
  static PointerEventToCore panUpdate(int dx, int dy);
  static PointerEventToCore panEnd(int x, int y);

  // {"k": k, "v": {"t": t, "v": v}}; pan messages append the held modifiers
  // at the top level, scale messages carry none.
  nlohmann::ordered_json toJson(const InputModifiers& modifiers = {}) const;
  std::string toText(const InputModifiers& modifiers = {}) const { return toJson(modifiers).dump(); }
};

// The "scale" values of one pinch: the change since the previous event
// times 1000, truncated. A change that truncates to 0 sends nothing and is
// not carried over; the end of the pinch sends 0 once.
class PinchScale {
 public:
  std::optional<int> update(double scale);
  int end();

 private:
  double _last = 1.0;
};

}  // namespace ui::bridge

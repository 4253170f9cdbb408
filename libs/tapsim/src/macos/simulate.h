// The input simulator: one simulated event (key press or release, mouse
// button, pointer move, wheel turn) becomes a Quartz event posted at the tap
// location of the process's virtual input. Unlike the injection library it
// writes no injected-event marker. Key failures are logged through one rate
// limiter per failure site.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core_graphics_events.h"

namespace tapsim {

// A raw key of this kind carries a macOS virtual key code in its low 16 bits.
inline constexpr std::uint16_t MAC_VIRTUAL_KEYCODE = 4;

struct RawKey {
  std::uint16_t kind;
  std::uint32_t code;
};

// A key of the simulator's own set.
enum class NamedKey : std::uint8_t {
  Return, Tab, Space, Backspace, Escape, Shift, Control, Alt, Meta, CapsLock,
  LeftArrow, RightArrow, UpArrow, DownArrow, Home, End, PageUp, PageDown, Delete,
  Insert, PrintScreen, ScrollLock, Pause,  // none of these exists on a Mac
};

// A key outside the named set that carries its platform's code.
struct PlatformKey {
  std::uint32_t code;
};

using SimKey = std::variant<NamedKey, PlatformKey, RawKey>;

struct KeyPress {
  SimKey key;
};
struct KeyRelease {
  SimKey key;
};
// Buttons: 0 left, 1 right, other values the remaining ones.
struct MouseButtonDown {
  std::uint8_t button;
};
struct MouseButtonUp {
  std::uint8_t button;
};
// Global display coordinates.
struct MouseMoveTo {
  double x;
  double y;
};
struct WheelScroll {
  std::int64_t delta_x;
  std::int64_t delta_y;
};

// The alternative's index is the event's tag.
using SimEvent = std::variant<KeyPress, KeyRelease, MouseButtonDown, MouseButtonUp, MouseMoveTo, WheelScroll>;

enum class TapLocation : std::uint32_t { HID = 0, Session = 1, AnnotatedSession = 2 };
std::string_view debug_name(TapLocation location);

// Initialised once a tap location is set. Guarded by `virtual_input_lock`.
struct VirtualInput {
  CGEventSourceRef source = nullptr;  // owned
  std::optional<TapLocation> tap_location;

  bool initialised() const { return tap_location.has_value(); }
};

std::mutex& virtual_input_lock();
// The process's virtual input; the caller holds `virtual_input_lock`.
VirtualInput& virtual_input();
// Sets it up (retaining `source`); the caller holds `virtual_input_lock`.
void set_virtual_input(CGEventSourceRef source, TapLocation location);

struct SimulateError {
  std::string message() const { return "Could not simulate event"; }
};

// Posts the event. The caller holds `virtual_input_lock`, and the virtual
// input is initialised.
std::expected<void, SimulateError> simulate(const SimEvent& event);

// The macOS key code of a named key; nothing for the keys a Mac lacks.
std::optional<CGKeyCode> mac_keycode(NamedKey key);

}  // namespace tapsim

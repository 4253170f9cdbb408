#include "macos/simulate.h"

#include <array>
#include <chrono>
#include <utility>

#include "log.h"
#include "main_queue.h"

namespace tapsim {

namespace {

constexpr std::string_view TARGET = "tapsim::macos::simulate";

// Rate limiter of one failure site: the first failure is reported at once,
// later ones only when more than 4 whole seconds passed since the last
// report; the report says how many failures it stands for.
class SiteLimiter {
 public:
  std::optional<std::uint64_t> tick() {
    const auto now = std::chrono::nanoseconds(clock_gettime_nsec_np(CLOCK_UPTIME_RAW));
    std::lock_guard lock(mutex_);
    ++count_;
    if (last_report_) {
      const auto elapsed = now > *last_report_ ? now - *last_report_ : std::chrono::nanoseconds(0);
      if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() <= 4) return std::nullopt;
    }
    last_report_ = now;
    return std::exchange(count_, 0);
  }

 private:
  std::mutex mutex_;
  std::uint64_t count_ = 0;
  std::optional<std::chrono::nanoseconds> last_report_;
};

enum class Failure { NotMacRaw, NoMapping, NullRawEvent, NullNamedEvent };

// One limiter per pair of event (press, release) and failure.
void report(bool release, Failure failure) {
  static std::array<SiteLimiter, 8> sites;
  const auto count = sites[(release ? 4 : 0) + static_cast<size_t>(failure)].tick();
  if (!count) return;
  const std::string_view name = release ? "KeyRelease" : "KeyPress";
  std::string error;
  switch (failure) {
    case Failure::NotMacRaw: error = fmt::format("Failed to convert macOS {}: raw key is not a MacVirtualKeycode", name); break;
    case Failure::NoMapping: error = fmt::format("Failed to convert macOS {}: no macOS keycode mapping", name); break;
    case Failure::NullRawEvent:
    case Failure::NullNamedEvent:
      error = fmt::format("Failed to create macOS {}: CGEventCreateKeyboardEvent returned null", name);
      break;
  }
  zqp_common::log::error(TARGET, "{} failures at this log site since last report; latest error: {}", *count, error);
}

// Releases a consumed source reference at the end of the scope.
struct SourceHold {
  CGEventSourceRef source;
  ~SourceHold() {
    if (source) CFRelease(source);
  }
};

bool clears_on_release(CGKeyCode code, CGEventFlags& mask) {
  if (code == 114) {
    mask = 0x3F0100;
    return true;
  }
  if (code >= 123 && code <= 126) {
    mask = 0x5F0100;
    return true;
  }
  const bool function_like = code == 64 || code == 71 || code == 79 || code == 80 || (code >= 96 && code <= 101) ||
                             code == 103 || (code >= 105 && code <= 107) || code == 109 || code == 111 ||
                             code == 113 || (code >= 115 && code <= 122) || (code >= 129 && code <= 131) ||
                             code == 144 || code == 145;
  mask = 0x7F0100;
  return function_like;
}

bool is_text_key(CGKeyCode code) { return (code < 51 && code != 36 && code != 48) || code == 93 || code == 94; }

CGEventRef key_event(SimKey key, bool down, CGEventSourceRef source) {
  SourceHold hold{source};
  const bool release = !down;
  std::optional<CGKeyCode> code;
  bool raw = false;
  if (const auto* r = std::get_if<RawKey>(&key)) {
    raw = true;
    if (r->kind != MAC_VIRTUAL_KEYCODE) {
      report(release, Failure::NotMacRaw);
      return nullptr;
    }
    code = static_cast<CGKeyCode>(r->code & 0xFFFF);
  } else if (const auto* p = std::get_if<PlatformKey>(&key)) {
    code = static_cast<CGKeyCode>(p->code);
  } else {
    code = mac_keycode(std::get<NamedKey>(key));
    if (!code) {
      report(release, Failure::NoMapping);
      return nullptr;
    }
  }
  CGEventRef event = CGEventCreateKeyboardEvent(source, *code, down);
  if (!event) {
    report(release, raw ? Failure::NullRawEvent : Failure::NullNamedEvent);
    return nullptr;
  }
  CGEventFlags flags = CGEventGetFlags(event);
  CGEventFlags mask = 0;
  if (release && clears_on_release(*code, mask)) flags &= mask;
  if (is_text_key(*code) && (flags & kCGEventFlagMaskNumericPad)) {
    zqp_common::log::debug(TARGET, "Clearing NumericPad flag from macOS text key event");
    flags &= ~kCGEventFlagMaskNumericPad;
  }
  CGEventSetFlags(event, flags);
  return event;
}

CGEventRef button_event(std::uint8_t button, bool down, CGEventSourceRef source) {
  SourceHold hold{source};
  CGEventSourceRef hid = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
  if (!hid) return nullptr;
  CGEventRef probe = CGEventCreate(hid);
  CFRelease(hid);
  if (!probe) return nullptr;
  const CGPoint at = CGEventGetLocation(probe);
  CFRelease(probe);
  CGEventType type;
  if (button == 0) type = down ? kCGEventLeftMouseDown : kCGEventLeftMouseUp;
  else if (button == 1) type = down ? kCGEventRightMouseDown : kCGEventRightMouseUp;
  else return nullptr;
  return CGEventCreateMouseEvent(source, type, at, 0);
}

bool fits_i32(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Builds the event; consumes the reference to `source` on every path.
CGEventRef build(const SimEvent& event, CGEventSourceRef source) {
  switch (event.index()) {
    case 0: return key_event(std::get<KeyPress>(event).key, true, source);
    case 1: return key_event(std::get<KeyRelease>(event).key, false, source);
    case 2: return button_event(std::get<MouseButtonDown>(event).button, true, source);
    case 3: return button_event(std::get<MouseButtonUp>(event).button, false, source);
    case 4: {
      SourceHold hold{source};
      const auto& m = std::get<MouseMoveTo>(event);
      return CGEventCreateMouseEvent(source, kCGEventMouseMoved, CGPoint{m.x, m.y}, 0);
    }
    default: {
      SourceHold hold{source};
      const auto& w = std::get<WheelScroll>(event);
      if (!fits_i32(w.delta_x) || !fits_i32(w.delta_y)) return nullptr;
      return CGEventCreateScrollWheelEvent2(source, kCGScrollEventUnitPixel, 2, static_cast<std::int32_t>(w.delta_y),
                                            static_cast<std::int32_t>(w.delta_x), 0);
    }
  }
}

}  // namespace

std::string_view debug_name(TapLocation location) {
  switch (location) {
    case TapLocation::HID: return "HID";
    case TapLocation::Session: return "Session";
    case TapLocation::AnnotatedSession: return "AnnotatedSession";
  }
  return "?";
}

std::mutex& virtual_input_lock() {
  static auto* m = new std::mutex;
  return *m;
}

VirtualInput& virtual_input() {
  static auto* v = new VirtualInput;
  return *v;
}

void set_virtual_input(CGEventSourceRef source, TapLocation location) {
  auto& v = virtual_input();
  if (source) CFRetain(source);
  if (v.source) CFRelease(v.source);
  v.source = source;
  v.tap_location = location;
}

std::optional<CGKeyCode> mac_keycode(NamedKey key) {
  switch (key) {
    case NamedKey::Return: return 36;
    case NamedKey::Tab: return 48;
    case NamedKey::Space: return 49;
    case NamedKey::Backspace: return 51;
    case NamedKey::Escape: return 53;
    case NamedKey::Shift: return 56;
    case NamedKey::Control: return 59;
    case NamedKey::Alt: return 58;
    case NamedKey::Meta: return 55;
    case NamedKey::CapsLock: return 57;
    case NamedKey::LeftArrow: return 123;
    case NamedKey::RightArrow: return 124;
    case NamedKey::UpArrow: return 126;
    case NamedKey::DownArrow: return 125;
    case NamedKey::Home: return 115;
    case NamedKey::End: return 119;
    case NamedKey::PageUp: return 116;
    case NamedKey::PageDown: return 121;
    case NamedKey::Delete: return 117;
    default: return std::nullopt;
  }
}

std::expected<void, SimulateError> simulate(const SimEvent& event) {
  const auto& input = virtual_input();
  if (!input.initialised()) return std::unexpected(SimulateError{});
  if (input.source) CFRetain(input.source);
  CGEventRef built = build(event, input.source);
  if (!built) return std::unexpected(SimulateError{});
  CGEventPost(static_cast<CGEventTapLocation>(*input.tap_location), built);
  if (event.index() <= 1 && zqp_common::log::enabled(zqp_common::log::Level::Trace, TARGET)) {
    zqp_common::log::trace(TARGET, "macOS CGEventPost returned for {} at {}; delivery is unconfirmed",
                           event.index() == 0 ? "KeyPress" : "KeyRelease", debug_name(*input.tap_location));
  }
  CFRelease(built);
  return {};
}

}  // namespace tapsim

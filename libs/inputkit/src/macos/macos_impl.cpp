#include "macos/macos_impl.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "config/log_throttle.h"
#include "foundation.h"
#include "log.h"
#include "main_queue.h"
#include "text.h"

namespace inputkit::macos {

namespace {

constexpr std::string_view TARGET = "inputkit::macos::macos_impl";

using zqp_common::config::LogThrottle;

std::chrono::nanoseconds uptime() { return std::chrono::nanoseconds(clock_gettime_nsec_np(CLOCK_UPTIME_RAW)); }

LogThrottle& unmapped_throttle() {
  static LogThrottle t(std::chrono::seconds(5), &uptime);
  return t;
}
LogThrottle& no_source_throttle() {
  static LogThrottle t(std::chrono::seconds(5), &uptime);
  return t;
}
LogThrottle& no_event_throttle() {
  static LogThrottle t(std::chrono::seconds(5), &uptime);
  return t;
}

void report(LogThrottle& throttle, std::string_view message) {
  zqp_common::config::log_throttled(throttle, zqp_common::log::Level::Error, TARGET, "{}", message);
}

constexpr std::uint16_t F11 = 103;

// The whole text as UTF-16, or nothing when a surrogate is unpaired.
std::optional<std::u32string> decode_utf16(const UniChar* units, size_t n) {
  std::u32string out;
  for (size_t i = 0; i < n; ++i) {
    const char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= n || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      out.push_back(0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00));
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      out.push_back(u);
    }
  }
  return out;
}

// Releases a copied input source at the end of the scope.
struct SourceHold {
  TISInputSourceRef source;
  ~SourceHold() {
    if (source) CFRelease(source);
  }
};

}  // namespace

std::uint16_t named_keycode(Key::Kind kind) {
  using K = Key::Kind;
  switch (kind) {
    case K::Alt: case K::Option: return 58;
    case K::Backspace: return 51;
    case K::CapsLock: return 57;
    case K::Command: case K::Meta: case K::Super: case K::Windows: return 55;
    case K::Control: return 59;
    case K::Delete: return 117;
    case K::DownArrow: return 125;
    case K::End: return 119;
    case K::Escape: return 53;
    case K::F1: return 122;
    case K::F2: return 120;
    case K::F3: return 99;
    case K::F4: return 118;
    case K::F5: return 96;
    case K::F6: return 97;
    case K::F7: return 98;
    case K::F8: return 100;
    case K::F9: return 101;
    case K::F10: return 109;
    case K::F11: return F11;
    case K::F12: return 111;
    case K::Home: return 115;
    case K::LeftArrow: return 123;
    case K::PageDown: return 121;
    case K::PageUp: return 116;
    case K::Return: return 36;
    case K::RightArrow: return 124;
    case K::Shift: return 56;
    case K::Space: return 49;
    case K::Tab: return 48;
    case K::UpArrow: return 126;
    case K::Numpad0: return 82;
    case K::Numpad1: return 83;
    case K::Numpad2: return 84;
    case K::Numpad3: return 85;
    case K::Numpad4: return 86;
    case K::Numpad5: return 87;
    case K::Numpad6: return 88;
    case K::Numpad7: return 89;
    case K::Numpad8: return 91;
    case K::Numpad9: return 92;
    case K::Clear: case K::NumLock: return 71;
    case K::Snapshot: return 105;
    case K::Help: return 114;
    case K::VolumeUp: return 72;
    case K::VolumeDown: return 73;
    case K::Mute: return 74;
    case K::RWin: return 54;
    case K::Multiply: return 67;
    case K::Add: return 69;
    case K::Subtract: return 78;
    case K::Decimal: return 65;
    case K::Divide: return 75;
    case K::Equals: return 81;
    case K::NumpadEnter: return 76;
    case K::RightShift: return 60;
    case K::RightControl: return 62;
    case K::RightAlt: return 61;
    default: return NO_KEYCODE;
  }
}

std::uint16_t us_ansi_keycode(char32_t c) {
  static constexpr std::uint8_t letters[26] = {0,  11, 8,  2,  14, 3,  5,  4,  34, 38, 40, 37, 46,
                                               45, 31, 35, 12, 15, 1,  17, 32, 9,  13, 7,  16, 6};
  static constexpr std::uint8_t digits[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
  if (c >= U'a' && c <= U'z') return letters[c - U'a'];
  if (c >= U'0' && c <= U'9') return digits[c - U'0'];
  switch (c) {
    case U'\'': return 39;
    case U',': return 43;
    case U'-': return 27;
    case U'.': return 47;
    case U'/': return 44;
    case U';': return 41;
    case U'=': return 24;
    case U'[': return 33;
    case U']': return 30;
    case U'\\': return 42;
    case U'`': return 50;
    default: return NO_KEYCODE;
  }
}

KeyboardMap build_keyboard_map(const UCKeyboardLayout* layout, std::string_view source_id) {
  zqp_common::log::info(TARGET, "Create keyboard map for {}", source_id);
  KeyboardMap map;
  for (std::uint16_t code = 0; code < 128; ++code) {
    // Each code from a fresh dead-key state: a state carried over from a
    // dead key would compose into the next code's character.
    std::uint32_t dead_key_state = 0;
    UniChar units[4] = {};
    UniCharCount length = 0;
    const OSStatus status = UCKeyTranslate(layout, code, kUCKeyActionDisplay, 0, LMGetKbdType(), 0x80000000,
                                           &dead_key_state, 4, &length, units);
    if (status != noErr || length == 0 || length > 4) continue;
    const auto text = decode_utf16(units, length);
    if (!text || text->empty()) continue;
    map[text->front()] = code;
  }
  return map;
}

InputKit::InputKit() {
  if (Class ns_event = objc_getClass("NSEvent")) {
    const double seconds = macos_shims::objc::send_double(ns_event, sel_registerName("doubleClickInterval"));
    if (seconds > 0) {
      const double ms = seconds * 1000;
      constexpr double max = std::numeric_limits<std::uint32_t>::max();
      double_click_interval_ = ms >= max ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(ms);
      zqp_common::log::info(TARGET, "double click interval: {}ms", double_click_interval_);
    }
  }
  event_source_ = CGEventSourceCreate(kCGEventSourceStateCombinedSessionState);
}

InputKit::~InputKit() {
  if (event_source_) CFRelease(event_source_);
}

std::optional<std::uint16_t> InputKit::layout_keycode(char32_t c) {
  SourceHold hold{nullptr};
  CFDataRef layout_data = nullptr;
  for (auto copy : {&TISCopyCurrentKeyboardInputSource, &TISCopyCurrentKeyboardLayoutInputSource,
                    &TISCopyCurrentASCIICapableKeyboardLayoutInputSource}) {
    hold.source = copy();
    if (!hold.source) continue;
    layout_data = static_cast<CFDataRef>(TISGetInputSourceProperty(hold.source, kTISPropertyUnicodeKeyLayoutData));
    if (layout_data) break;
    CFRelease(hold.source);
    hold.source = nullptr;
  }
  if (!hold.source) return std::nullopt;
  const std::uint8_t* bytes = CFDataGetBytePtr(layout_data);
  if (!bytes) return std::nullopt;
  const auto id_ref = static_cast<CFStringRef>(TISGetInputSourceProperty(hold.source, kTISPropertyInputSourceID));
  char buffer[255] = {};
  if (!id_ref || !CFStringGetCString(id_ref, buffer, sizeof buffer, kCFStringEncodingUTF8)) return std::nullopt;
  const std::string id(buffer, ::strnlen(buffer, sizeof buffer));
  if (!zqp_common::text::is_valid_utf8(id)) return std::nullopt;
  auto it = keyboard_maps_.find(id);
  if (it == keyboard_maps_.end()) {
    const auto* layout = reinterpret_cast<const UCKeyboardLayout*>(bytes);
    it = keyboard_maps_.emplace(id, build_keyboard_map(layout, id)).first;
  }
  const auto found = it->second.find(c);
  if (found == it->second.end()) return std::nullopt;
  return found->second;
}

std::uint16_t InputKit::keycode_of(const Key& key) {
  if (key.is_named()) return named_keycode(key.kind());
  if (key.kind() == Key::Kind::Raw) return key.code();
  const char32_t c = key.character();
  // Digits and these symbols are the same keys on every layout; a layout
  // would give the keypad's codes for them.
  const bool fixed = (c >= U'0' && c <= U'9') || c == U'-' || c == U'.' || c == U'/' || c == U'=';
  if (!fixed) {
    if (auto code = layout_keycode(c)) return *code;
  }
  return us_ansi_keycode(c);
}

void InputKit::key_event(const Key& key) {
  const std::uint16_t code = keycode_of(key);
  if (code == NO_KEYCODE) {
    report(unmapped_throttle(), "Cannot map macOS InputKit key-up to a keycode");
    return;
  }
  if (!event_source_) {
    report(no_source_throttle(), "Failed to inject macOS InputKit key-up: event source is not initialized");
    return;
  }
  CFRetain(event_source_);
  CGEventRef event = CGEventCreateKeyboardEvent(event_source_, code, false);
  CFRelease(event_source_);
  if (!event) {
    report(no_event_throttle(), "Failed to inject macOS InputKit key-up: could not create keyboard event");
    return;
  }
  post_event(flags_, keep_flags_, event, code);
}

void post_event(CGEventFlags flags, bool keep_flags, CGEventRef event, std::uint16_t keycode) {
  // F11 with no flags of ours keeps the ones its source gave it.
  if (!keep_flags && (keycode != F11 || flags != 0)) CGEventSetFlags(event, flags);
  CGEventSetIntegerValueField(event, kCGEventSourceUserData, injected_event_marker);
  CGEventPost(kCGHIDEventTap, event);
  CFRelease(event);
}

namespace {
struct ProcessKit {
  std::mutex mutex;
  std::optional<InputKit> kit;
};
ProcessKit& process_kit() {
  static auto* p = new ProcessKit;
  return *p;
}
}  // namespace

LockedInputKit::LockedInputKit() : lock_(process_kit().mutex) {
  auto& p = process_kit();
  if (!p.kit) p.kit.emplace();
  kit_ = &*p.kit;
}

}  // namespace inputkit::macos

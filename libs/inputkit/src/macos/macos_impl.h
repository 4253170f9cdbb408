// Keyboard injection into the macOS session: the key code of an
// `inputkit::Key` (character keys through the current keyboard layout) and
// key-up events posted at the HID tap with the injected-event marker, which
// the privacy mode's input blocker lets through.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core_graphics_events.h"
#include "key.h"
#include "text_input_sources.h"

namespace inputkit::macos {

inline constexpr std::uint16_t NO_KEYCODE = 0xFFFF;
// Written into field 42 (source user data) of every event `post_event` posts.
inline constexpr std::int64_t injected_event_marker = 100;

// The virtual key code of a named key; NO_KEYCODE for the keys a Mac lacks.
std::uint16_t named_keycode(Key::Kind kind);
// The key of the unshifted character on the US ANSI layout; NO_KEYCODE for
// anything else (upper case and shifted symbols included).
std::uint16_t us_ansi_keycode(char32_t c);

// Character to key code for one keyboard layout.
using KeyboardMap = std::unordered_map<char32_t, std::uint16_t>;
// Translates key codes 0 to 127 without modifiers; where two codes give the
// same character the higher one wins.
KeyboardMap build_keyboard_map(const UCKeyboardLayout* layout, std::string_view source_id);

// The injection object. Lives on the main thread's side: every caller runs
// on the main dispatch queue with the process-wide mutex held.
class InputKit {
 public:
  InputKit();
  ~InputKit();
  InputKit(const InputKit&) = delete;
  InputKit& operator=(const InputKit&) = delete;

  std::uint16_t keycode_of(const Key& key);
  // Releases the key: posts its key-up. Failures are logged, rate-limited.
  void key_event(const Key& key);

  bool has_event_source() const { return event_source_ != nullptr; }
  std::uint32_t double_click_interval() const { return double_click_interval_; }
  size_t keyboard_map_count() const { return keyboard_maps_.size(); }

 private:
  // The code from the current layout's map, or nothing (no layout, no
  // usable source ID, or no such character in it).
  std::optional<std::uint16_t> layout_keycode(char32_t c);

  CGEventSourceRef event_source_ = nullptr;  // owned
  CGEventFlags flags_ = 0;
  bool keep_flags_ = false;
  std::uint32_t double_click_interval_ = 500;  // milliseconds
  std::unordered_map<std::string, KeyboardMap> keyboard_maps_;  // by input-source ID, never shrinks
};

// Sets the flags (unless kept; F11 keeps its own when `flags` is 0), marks
// the event as injected, posts it at the HID tap and releases it.
void post_event(CGEventFlags flags, bool keep_flags, CGEventRef event, std::uint16_t keycode);

// The process's one `InputKit`, created on first use, with its mutex held
// for the lifetime of this object.
class LockedInputKit {
 public:
  LockedInputKit();
  InputKit& operator*() const { return *kit_; }
  InputKit* operator->() const { return kit_; }

 private:
  std::unique_lock<std::mutex> lock_;
  InputKit* kit_;
};

}  // namespace inputkit::macos

// The key and mouse-button vocabulary of the input-injection library. The
// declaration order is part of the wire contract: it fixes each variant's
// index and the order of names in "unknown variant" errors.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace inputkit {

// A key: one of 80 named keys, a character of the active layout, or a raw
// platform key code.
class Key {
 public:
  enum class Kind : std::uint8_t {
    Alt, Backspace, CapsLock, Command, Control, Delete, DownArrow, End, Escape,
    F1, F10, F11, F12, F2, F3, F4, F5, F6, F7, F8, F9,
    Home, LeftArrow, Meta, Option, PageDown, PageUp, Return, RightArrow, Shift,
    Space, Super, Tab, UpArrow, Windows,
    Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
    Cancel, Clear, Pause, Kana, Hangul, Junja, Final, Hanja, Kanji, Convert,
    Select, Print, Execute, Snapshot, Insert, Help, Sleep, Separator,
    VolumeUp, VolumeDown, Mute, Scroll, NumLock, RWin, Apps,
    Multiply, Add, Subtract, Decimal, Divide, Equals, NumpadEnter,
    RightShift, RightControl, RightAlt,
    Layout,  // carries one Unicode scalar value
    Raw,     // carries an unsigned 16-bit platform key code
  };
  static constexpr std::size_t VARIANT_COUNT = 82;
  static constexpr std::size_t NAMED_COUNT = 80;

  // A named key; `kind` must not be Layout or Raw.
  constexpr Key(Kind kind = Kind::Alt) : kind_(kind), payload_(0) {}
  static constexpr Key layout(char32_t ch) { return Key(Kind::Layout, ch); }
  static constexpr Key raw(std::uint16_t code) { return Key(Kind::Raw, code); }

  constexpr Kind kind() const { return kind_; }
  constexpr std::size_t index() const { return static_cast<std::size_t>(kind_); }
  constexpr bool is_named() const { return index() < NAMED_COUNT; }
  // The character of a Layout key.
  constexpr char32_t character() const { return static_cast<char32_t>(payload_); }
  // The platform code of a Raw key.
  constexpr std::uint16_t code() const { return static_cast<std::uint16_t>(payload_); }

  constexpr bool operator==(const Key&) const = default;

 private:
  constexpr Key(Kind kind, std::uint32_t payload) : kind_(kind), payload_(payload) {}
  Kind kind_;
  std::uint32_t payload_;
};

// The 82 variant names in declaration order.
const std::array<std::string_view, Key::VARIANT_COUNT>& key_names();
std::string_view key_name(Key::Kind kind);
// Exact, case-sensitive lookup over all 82 names (Layout and Raw included).
std::optional<Key::Kind> key_kind_from_name(std::string_view name);
// Debug text: the variant name; Layout and Raw with their payload in
// parentheses ("Layout(a)", "Raw(57)").
std::string to_string(const Key& key);

enum class MouseButton : std::uint8_t {
  Left, Middle, Right, Back, Forward, ScrollUp, ScrollDown, ScrollLeft, ScrollRight,
};
inline constexpr std::size_t MOUSE_BUTTON_COUNT = 9;

const std::array<std::string_view, MOUSE_BUTTON_COUNT>& mouse_button_names();
std::string_view mouse_button_name(MouseButton button);
std::optional<MouseButton> mouse_button_from_name(std::string_view name);

}  // namespace inputkit

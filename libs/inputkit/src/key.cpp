#include "key.h"

#include <fmt/format.h>

#include "text.h"

namespace inputkit {

namespace {

constexpr std::array<std::string_view, Key::VARIANT_COUNT> KEY_NAMES = {
    "Alt", "Backspace", "CapsLock", "Command", "Control", "Delete", "DownArrow", "End", "Escape",
    "F1", "F10", "F11", "F12", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9",
    "Home", "LeftArrow", "Meta", "Option", "PageDown", "PageUp", "Return", "RightArrow", "Shift",
    "Space", "Super", "Tab", "UpArrow", "Windows",
    "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7",
    "Numpad8", "Numpad9",
    "Cancel", "Clear", "Pause", "Kana", "Hangul", "Junja", "Final", "Hanja", "Kanji", "Convert",
    "Select", "Print", "Execute", "Snapshot", "Insert", "Help", "Sleep", "Separator",
    "VolumeUp", "VolumeDown", "Mute", "Scroll", "NumLock", "RWin", "Apps",
    "Multiply", "Add", "Subtract", "Decimal", "Divide", "Equals", "NumpadEnter",
    "RightShift", "RightControl", "RightAlt",
    "Layout", "Raw",
};
static_assert(static_cast<std::size_t>(Key::Kind::Raw) + 1 == Key::VARIANT_COUNT);
static_assert(static_cast<std::size_t>(Key::Kind::Layout) == Key::NAMED_COUNT);

constexpr std::array<std::string_view, MOUSE_BUTTON_COUNT> BUTTON_NAMES = {
    "Left", "Middle", "Right", "Back", "Forward", "ScrollUp", "ScrollDown", "ScrollLeft", "ScrollRight",
};
static_assert(static_cast<std::size_t>(MouseButton::ScrollRight) + 1 == MOUSE_BUTTON_COUNT);


}  // namespace

const std::array<std::string_view, Key::VARIANT_COUNT>& key_names() { return KEY_NAMES; }

std::string_view key_name(Key::Kind kind) { return KEY_NAMES[static_cast<std::size_t>(kind)]; }

std::optional<Key::Kind> key_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < KEY_NAMES.size(); ++i) {
    if (KEY_NAMES[i] == name) return static_cast<Key::Kind>(i);
  }
  return std::nullopt;
}

std::string to_string(const Key& key) {
  std::string out(key_name(key.kind()));
  if (key.kind() == Key::Kind::Layout) {
    out += '(';
    zqp_common::text::append_utf8(out, key.character());
    out += ')';
  } else if (key.kind() == Key::Kind::Raw) {
    out += fmt::format("({})", key.code());
  }
  return out;
}

const std::array<std::string_view, MOUSE_BUTTON_COUNT>& mouse_button_names() { return BUTTON_NAMES; }

std::string_view mouse_button_name(MouseButton button) { return BUTTON_NAMES[static_cast<std::size_t>(button)]; }

std::optional<MouseButton> mouse_button_from_name(std::string_view name) {
  for (std::size_t i = 0; i < BUTTON_NAMES.size(); ++i) {
    if (BUTTON_NAMES[i] == name) return static_cast<MouseButton>(i);
  }
  return std::nullopt;
}

}  // namespace inputkit

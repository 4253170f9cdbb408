// JSON forms of the keyboard, mouse and control messages and of the key and
// mouse-button types inside them.
#pragma once

#include "ipc/input_messages.h"
#include "ipc/nested_json.h"
#include "text.h"

namespace libkelvoran::ipc::nested {

// inputkit::Key, externally tagged: a named key is its name; {"Layout":"a"};
// {"Raw":57}.
struct KeyCodec {
  using Type = inputkit::Key;
  static std::span<const std::string_view> names() { return inputkit::key_names(); }
  static std::size_t index(const Type& k) { return k.index(); }
  static bool is_unit(std::size_t i) { return i < inputkit::Key::NAMED_COUNT; }
  static Type unit(std::size_t i) { return Type(static_cast<inputkit::Key::Kind>(i)); }

  template <class R>
  static Result<Type> read_content(R& r, std::size_t i) {
    if (i == static_cast<std::size_t>(inputkit::Key::Kind::Raw)) {
      auto code = r.template read_integer<std::uint16_t>();
      if (!code) return std::unexpected(code.error());
      return Type::raw(*code);
    }
    auto kind = r.peek_kind();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != Kind::String) return std::unexpected(r.invalid_type("a character"));
    auto s = r.read_string();
    if (!s) return std::unexpected(s.error());
    auto ch = single_scalar(*s);
    if (!ch) {
      return std::unexpected(
          r.error(fmt::format("invalid value: string {}, expected a character", zqp_common::text::quoted(*s))));
    }
    return Type::layout(*ch);
  }
  static void write_content(json::Writer& w, const Type& k) {
    if (k.kind() == inputkit::Key::Kind::Raw) {
      w.u64(k.code());
    } else if (const char32_t c = k.character(); c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      // No UTF-8 form: the receiver would drop the whole frame.
      w.null();
      w.fail("a Layout key must hold a Unicode scalar value");
    } else {
      w.string(utf8_of(c));
    }
  }

  // A Raw code, or a Layout of one ASCII character; any other text is read
  // by read_content.
  static bool compact_content(json::Reader& r, std::size_t i, Type& out) {
    if (i == static_cast<std::size_t>(inputkit::Key::Kind::Raw)) {
      std::uint16_t code = 0;
      if (!r.compact_integer(code)) return false;
      out = Type::raw(code);
      return true;
    }
    std::string_view s;
    if (!r.compact_string(s) || s.size() != 1) return false;
    out = Type::layout(static_cast<unsigned char>(s[0]));
    return true;
  }

  template <class R>
  static Result<Type> read(R& r) { return read_external<KeyCodec>(r); }
  static bool compact(json::Reader& r, Type& out) { return compact_external<KeyCodec>(r, out); }
  static void write(json::Writer& w, const Type& k) { write_external<KeyCodec>(w, k); }

  // The one Unicode scalar value that a valid UTF-8 text holds, if it holds
  // exactly one.
  static std::optional<char32_t> single_scalar(std::string_view s);
  static std::string utf8_of(char32_t c);
};

// inputkit::MouseButton, externally tagged; every variant is a name.
struct MouseButtonCodec {
  using Type = inputkit::MouseButton;
  static std::span<const std::string_view> names() { return inputkit::mouse_button_names(); }
  static std::size_t index(const Type& b) { return static_cast<std::size_t>(b); }
  static bool is_unit(std::size_t) { return true; }
  static Type unit(std::size_t i) { return static_cast<Type>(i); }
  template <class R>
  static Result<Type> read_content(R&, std::size_t i) { return unit(i); }
  static void write_content(json::Writer&, const Type&) {}

  template <class R>
  static Result<Type> read(R& r) { return read_external<MouseButtonCodec>(r); }
  static bool compact(json::Reader& r, Type& out) { return compact_external<MouseButtonCodec>(r, out); }
  static void write(json::Writer& w, const Type& b) { write_external<MouseButtonCodec>(w, b); }
};

template <> struct AltShape<DataKeyboard::Sequence> : NewtypeAlt<DataKeyboard::Sequence, StringCodec, &DataKeyboard::Sequence::text> {};
template <> struct AltShape<DataKeyboard::KeyDown> : NewtypeAlt<DataKeyboard::KeyDown, KeyCodec, &DataKeyboard::KeyDown::key> {};
template <> struct AltShape<DataKeyboard::KeyUp> : NewtypeAlt<DataKeyboard::KeyUp, KeyCodec, &DataKeyboard::KeyUp::key> {};
template <> struct AltShape<DataKeyboard::KeyClick> : NewtypeAlt<DataKeyboard::KeyClick, KeyCodec, &DataKeyboard::KeyClick::key> {};
template <> struct AltShape<DataKeyboard::GetKeyState> : NewtypeAlt<DataKeyboard::GetKeyState, KeyCodec, &DataKeyboard::GetKeyState::key> {};

template <> struct AltShape<DataKeyboardResponse::GetKeyState>
    : NewtypeAlt<DataKeyboardResponse::GetKeyState, BoolCodec, &DataKeyboardResponse::GetKeyState::down> {};

inline constexpr auto MOVE_TO_FIELDS = std::tuple{field<IntCodec<std::int32_t>>("x", &DataMouse::MoveTo::x),
                                                  field<IntCodec<std::int32_t>>("y", &DataMouse::MoveTo::y)};
inline constexpr auto MOVE_RELATIVE_FIELDS =
    std::tuple{field<IntCodec<std::int32_t>>("x", &DataMouse::MoveRelative::x),
               field<IntCodec<std::int32_t>>("y", &DataMouse::MoveRelative::y)};
template <> struct AltShape<DataMouse::MoveTo> : TupleAlt<DataMouse::MoveTo, MOVE_TO_FIELDS, true> {};
template <> struct AltShape<DataMouse::MoveRelative> : TupleAlt<DataMouse::MoveRelative, MOVE_RELATIVE_FIELDS, true> {};
template <> struct AltShape<DataMouse::Down> : NewtypeAlt<DataMouse::Down, MouseButtonCodec, &DataMouse::Down::button> {};
template <> struct AltShape<DataMouse::Up> : NewtypeAlt<DataMouse::Up, MouseButtonCodec, &DataMouse::Up::button> {};
template <> struct AltShape<DataMouse::Click> : NewtypeAlt<DataMouse::Click, MouseButtonCodec, &DataMouse::Click::button> {};
template <> struct AltShape<DataMouse::ScrollX> : NewtypeAlt<DataMouse::ScrollX, IntCodec<std::int32_t>, &DataMouse::ScrollX::amount> {};
template <> struct AltShape<DataMouse::ScrollY> : NewtypeAlt<DataMouse::ScrollY, IntCodec<std::int32_t>, &DataMouse::ScrollY::amount> {};
template <> struct AltShape<DataMouse::Refresh> : UnitAlt<DataMouse::Refresh> {};

inline constexpr auto RESOLUTION_FIELDS =
    std::tuple{field<IntCodec<std::int32_t>>("minx", &DataControl::Resolution::minx),
               field<IntCodec<std::int32_t>>("maxx", &DataControl::Resolution::maxx),
               field<IntCodec<std::int32_t>>("miny", &DataControl::Resolution::miny),
               field<IntCodec<std::int32_t>>("maxy", &DataControl::Resolution::maxy)};
template <> struct AltShape<DataControl::Resolution> : StructAlt<DataControl::Resolution, RESOLUTION_FIELDS> {};

inline constexpr std::array<std::string_view, 5> DATA_KEYBOARD_NAMES = {"Sequence", "KeyDown", "KeyUp", "KeyClick",
                                                                        "GetKeyState"};
inline constexpr std::array<std::string_view, 1> DATA_KEYBOARD_RESPONSE_NAMES = {"GetKeyState"};
inline constexpr std::array<std::string_view, 8> DATA_MOUSE_NAMES = {"MoveTo", "MoveRelative", "Down",    "Up",
                                                                     "Click",  "ScrollX",      "ScrollY", "Refresh"};
inline constexpr std::array<std::string_view, 1> DATA_CONTROL_NAMES = {"Resolution"};
inline constexpr std::string_view DATA_KEYBOARD_TYPE = "DataKeyboard";
inline constexpr std::string_view DATA_KEYBOARD_RESPONSE_TYPE = "DataKeyboardResponse";
inline constexpr std::string_view DATA_MOUSE_TYPE = "DataMouse";
inline constexpr std::string_view DATA_CONTROL_TYPE = "DataControl";

using DataKeyboardShape = AdjacentOf<DataKeyboard, DATA_KEYBOARD_NAMES, DATA_KEYBOARD_TYPE>;
using DataKeyboardResponseShape =
    AdjacentOf<DataKeyboardResponse, DATA_KEYBOARD_RESPONSE_NAMES, DATA_KEYBOARD_RESPONSE_TYPE>;
using DataMouseShape = AdjacentOf<DataMouse, DATA_MOUSE_NAMES, DATA_MOUSE_TYPE>;
using DataControlShape = AdjacentOf<DataControl, DATA_CONTROL_NAMES, DATA_CONTROL_TYPE>;

}  // namespace libkelvoran::ipc::nested

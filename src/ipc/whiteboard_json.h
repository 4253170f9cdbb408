// JSON form of whiteboard events: [text, event], the event adjacently
// tagged, a cursor record that repeats its own "t":"Cursor".
#pragma once

#include <cmath>

#include "ipc/nested_json.h"
#include "ipc/whiteboard.h"

namespace libkelvoran::ipc::nested {

struct F32Codec {
  using Type = float;
  template <class R>
  static Result<Type> read(R& r) { return r.read_f32(); }
  static void write(std::string& out, float v) { json::write_f32(out, v); }
};

inline constexpr auto CURSOR_FIELDS =
    std::tuple{field<F32Codec>("x", &Cursor::x), field<F32Codec>("y", &Cursor::y),
               field<IntCodec<std::uint32_t>>("argb", &Cursor::argb),
               field<IntCodec<std::int32_t>>("btns", &Cursor::btns), field<StringCodec>("text", &Cursor::text)};

template <>
struct AltShape<Cursor> {
  static constexpr bool unit = false;
  static constexpr bool may_be_absent = false;
  template <class R>
  static Result<Cursor> read(R& r, std::string_view, std::string_view) {
    return read_fields<Cursor>(r, CURSOR_FIELDS, "struct Cursor", "struct Cursor with 5 elements");
  }
  // A position that is not finite has no JSON number; the receiver would
  // drop the message, so writing refuses it.
  static Result<void> write(std::string& out, const Cursor& c) {
    if (!std::isfinite(c.x) || !std::isfinite(c.y)) {
      return zqp_common::fail("whiteboard cursor position is not a finite number");
    }
    out += "{\"t\":\"Cursor\"";
    std::string rest;
    write_fields(rest, c, CURSOR_FIELDS);
    out += ',';
    out.append(rest, 1);  // without its "{"
    return {};
  }
};
template <> struct AltShape<CustomEvent::Clear> : UnitAlt<CustomEvent::Clear> {};
template <> struct AltShape<CustomEvent::Exit> : UnitAlt<CustomEvent::Exit> {};

inline constexpr std::array<std::string_view, 3> CUSTOM_EVENT_NAMES = {"Cursor", "Clear", "Exit"};
inline constexpr std::string_view CUSTOM_EVENT_TYPE = "CustomEvent";
using CustomEventShape = AdjacentOf<CustomEvent, CUSTOM_EVENT_NAMES, CUSTOM_EVENT_TYPE>;

struct WhiteboardContentCodec {
  using Type = WhiteboardContent;
  template <class R>
  static Result<Type> read(R& r) {
    auto t = read_tuple<R, StringCodec, CustomEventShape>(r, "a tuple of size 2", "a tuple of size 2");
    if (!t) return std::unexpected(t.error());
    return Type{std::move(std::get<0>(*t)), std::move(std::get<1>(*t))};
  }
  static Result<void> write(std::string& out, const Type& v) {
    out += '[';
    json::write_string(out, v.text);
    out += ',';
    if (auto w = CustomEventShape::write(out, v.event); !w) return w;
    out += ']';
    return {};
  }
};

}  // namespace libkelvoran::ipc::nested

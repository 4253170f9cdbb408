// JSON form of whiteboard events: [text, event], the event adjacently
// tagged, a cursor record that repeats its own "t":"Cursor".
#pragma once

#include "ipc/nested_json.h"
#include "ipc/whiteboard.h"

namespace libkelvoran::ipc::nested {

struct F32Codec {
  using Type = float;
  template <class R>
  static Result<Type> read(R& r) { return r.read_f32(); }
  static bool compact(json::Reader& r, Type& out) {
    auto v = r.read_f32();
    if (!v) return false;
    out = *v;
    return true;
  }
  // A value that is not finite marks the writer failed.
  static void write(json::Writer& w, float v) { w.f32(v); }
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
  // As the writer writes it: its own tag, then every field in order.
  static bool compact(json::Reader& r, Cursor& c) {
    return r.compact_open('{', '}') && r.compact_key(true, "t") && r.compact_word("\"Cursor\"") &&
           compact_field_entries(r, c, CURSOR_FIELDS, false) && r.compact_close('}');
  }
  // The record repeats its own tag before the fields.
  static void write(json::Writer& w, const Cursor& c) {
    w.begin_object();
    w.key("t");
    w.string("Cursor");
    write_field_entries(w, c, CURSOR_FIELDS);
    w.end_object();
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
  static Result<void> read_into(R& r, Type& out) {
    return read_tuple_into<R, StringCodec, CustomEventShape>(r, "a tuple of size 2", "a tuple of size 2", out.text,
                                                             out.event);
  }
  template <class R>
  static Result<Type> read(R& r) {
    Type out;
    if (auto read = read_into(r, out); !read) return std::unexpected(read.error());
    return out;
  }
  static bool compact(json::Reader& r, Type& out) {
    return compact_tuple<StringCodec, CustomEventShape>(r, out.text, out.event);
  }
  static void write(json::Writer& w, const Type& v) {
    write_tuple<StringCodec, CustomEventShape>(w, v.text, v.event);
  }
};

}  // namespace libkelvoran::ipc::nested

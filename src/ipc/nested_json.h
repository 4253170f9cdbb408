// Generic JSON shapes of the nested IPC message families: adjacently tagged
// enums ("t"/"c"), externally tagged enums, tuples and named-field tables.
// Each family is described by a table (names, fields, codecs); the readers
// and writers here do the rest, so no family carries its own parser.
//
// Readers are templates over a JSON source R, so the same tables serve the
// frame text and, later, a buffered content tree. R offers:
//   Result<Kind> peek_kind();            kind of the next value (after blanks)
//   Result<void> begin_array();          consumes "[" (one nesting level)
//   Result<bool> next_element(bool& first);  true: an element follows;
//                                        false: "]" consumed, level left
//   Result<void> begin_object();         consumes "{" (one nesting level)
//   Result<std::optional<std::string_view>> next_key(bool& first);
//                                        a key with its ":" consumed, or
//                                        nothing when "}" was consumed; the
//                                        key stays valid until the next one
//   Result<void> end_single_entry();     "}" after a one-entry object, else
//                                        the expected-value error
//   Result<std::string> read_string();  Result<bool> read_bool();
//   template <class T> Result<T> read_integer();   Result<float> read_f32();
//   Result<void> read_null(std::string_view expected);
//   Result<void> skip_value();
//   using Held; Result<Held> hold_value();   keeps a value whose meaning is
//                                        not known yet (a "c" before "t")
//   read_held(const Held&, read);        reads it later with read(R&)
//   bool buffered();                     inside such a held value
//   Error invalid_type(std::string_view expected);   found part from the
//                                        value at the position
//   Error invalid_length(std::size_t n, std::string_view expected);
//   Error trailing_characters();  Error expected_value();
//   Error error(std::string message);    message with the position
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "error.h"
#include "ipc/json/content.h"
#include "ipc/json/forms.h"
#include "ipc/json/keys.h"
#include "ipc/json/reader.h"
#include "ipc/json/writer.h"

namespace libkelvoran::ipc::nested {

using zqp_common::Error;
using zqp_common::Result;

// The JSON kind of the next value.
enum class Kind { Null, Bool, Number, String, Array, Object };

// The frame text as a source: the concept above over json::Reader.
class TextSource {
 public:
  explicit TextSource(json::Reader& r) : r_(r) {}

  json::Reader& reader() { return r_; }

  Result<Kind> peek_kind() {
    const int c = r_.peek();
    switch (c) {
      case 'n': return Kind::Null;
      case 't':
      case 'f': return Kind::Bool;
      case '"': return Kind::String;
      case '[': return Kind::Array;
      case '{': return Kind::Object;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return Kind::Number;
        return std::unexpected(r_.error(c < 0 ? "EOF while parsing a value" : "expected value"));
    }
  }
  Result<void> begin_array() { return r_.begin_array("a sequence"); }
  Result<bool> next_element(bool& first) { return r_.next_element(first); }
  Result<void> begin_object() { return r_.begin_object("a map"); }
  Result<std::optional<std::string_view>> next_key(bool& first) {
    std::string_view key;
    auto more = r_.next_key(first, key);
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::optional<std::string_view>{};
    return std::optional<std::string_view>{key};
  }
  Result<void> end_single_entry() {
    const int c = r_.peek();
    if (c == '}') {
      r_.advance(1);
      r_.leave();
      return {};
    }
    return std::unexpected(r_.error(c < 0 ? "EOF while parsing an object" : "expected value"));
  }
  Result<std::string> read_string() { return r_.read_string(); }
  Result<bool> read_bool() { return r_.read_bool(); }
  Result<float> read_f32() { return r_.read_f32(); }
  template <class T>
  Result<T> read_integer() {
    if constexpr (std::is_same_v<T, std::int32_t>) return r_.read_i32();
    else if constexpr (std::is_same_v<T, std::uint32_t>) return r_.read_u32();
    else if constexpr (std::is_same_v<T, std::int64_t>) return r_.read_i64();
    else if constexpr (std::is_same_v<T, std::uint64_t>) return r_.read_u64();
    else if constexpr (std::is_same_v<T, std::uint8_t>) return r_.read_u8();
    else {
      static_assert(std::is_same_v<T, std::uint16_t>);
      return read_u16();
    }
  }
  Result<void> read_null(std::string_view expected) {
    if (r_.peek() == 'n') return r_.read_null();
    return std::unexpected(r_.invalid_type_here(expected));
  }
  Result<void> skip_value() { return r_.skip_value(); }
  bool buffered() const { return r_.buffered(); }

  // A value read before its meaning is known (a content before its tag):
  // its place in the text, at the nesting level where it stood.
  struct Held {
    std::size_t begin = 0, end = 0;
    int depth = 0;
  };
  Result<Held> hold_value() {
    r_.skip_ws();
    Held h{r_.pos(), 0, r_.depth()};
    // Read as a buffered tree would be: every value inside counts against
    // the nesting budget and must hold a representable number.
    if (auto s = r_.skip_held_value(); !s) return std::unexpected(s.error());
    h.end = r_.pos();
    return h;
  }
  // Reads a held value with `read(TextSource&)`, which must take all of it.
  template <class F>
  auto read_held(const Held& h, F&& read) -> decltype(read(std::declval<TextSource&>())) {
    json::Reader sub(r_.text().substr(h.begin, h.end - h.begin));
    sub.restore_depth(h.depth);
    sub.set_buffered(true);
    TextSource source(sub);
    auto v = read(source);
    if (!v) return v;
    if (auto f = sub.finish(); !f) return std::unexpected(f.error());
    return v;
  }
  Result<std::vector<std::uint8_t>> read_byte_array() { return json::read_bytes(r_); }
  Error invalid_type(std::string_view expected) { return r_.invalid_type_here(expected); }
  Error invalid_length(std::size_t n, std::string_view expected) { return r_.invalid_length(n, expected); }
  Error trailing_characters() { return r_.error("trailing characters"); }
  Error expected_value() { return r_.error("expected value"); }
  Error error(const std::string& message) { return r_.error(message); }

 private:
  Result<std::uint16_t> read_u16() {
    const int c = r_.peek();
    if (c != '-' && !(c >= '0' && c <= '9')) return std::unexpected(r_.invalid_type_here("u16"));
    // A fraction or an exponent is a float, never an integer.
    const std::string_view rest = r_.text().substr(r_.pos());
    const std::size_t len = rest.find_first_not_of("-+0123456789.eE");
    const std::string_view token = rest.substr(0, len);
    if (token.find_first_of(".eE") != std::string_view::npos) return std::unexpected(r_.invalid_type_here("u16"));
    auto n = r_.read_number("u16");
    if (!n) return std::unexpected(n.error());
    if (n->kind == json::Number::Kind::Unsigned && n->u <= 0xFFFF) return static_cast<std::uint16_t>(n->u);
    return std::unexpected(r_.invalid_value(fmt::format("integer `{}`", token), "u16"));
  }

  json::Reader& r_;
};

// ---- error texts that carry names ------------------------------------------

inline std::string names_list(std::span<const std::string_view> names) {
  return json::one_of(std::vector<std::string_view>(names.begin(), names.end()));
}

template <class R>
Error unknown_variant(R& r, std::string_view name, std::span<const std::string_view> names) {
  return r.error(fmt::format("unknown variant `{}`, expected {}", name, names_list(names)));
}
template <class R>
Error missing_field(R& r, std::string_view key) {
  return r.error(fmt::format("missing field `{}`", key));
}
template <class R>
Error duplicate_field(R& r, std::string_view key) {
  return r.error(fmt::format("duplicate field `{}`", key));
}

// The variant of descriptor D named `name`, through one index per D.
template <class D>
std::optional<std::size_t> find_name(std::string_view name) {
  static const json::NameIndex index(D::names());
  return index.find(name);
}

// Runs f(std::integral_constant<size_t, I>) for the I given at run time
// (which must be below N).
template <std::size_t N, class F>
auto with_index(std::size_t index, F&& f) -> decltype(f(std::integral_constant<std::size_t, 0>{})) {
  using Ret = decltype(f(std::integral_constant<std::size_t, 0>{}));
  using G = std::remove_reference_t<F>;
  // One jump through a table; the result is made in place.
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> Ret {
    static constexpr Ret (*table[])(G&) = {+[](G& g) -> Ret { return g(std::integral_constant<std::size_t, I>{}); }...};
    return table[index](f);
  }(std::make_index_sequence<N>{});
}

// ---- value codecs -----------------------------------------------------------
// A codec reads one value from a source and appends one value to the output.
//
// A codec may also read the writer's compact form in one pass:
//   static bool compact(json::Reader&, Type&);
// true when the value stood exactly as the writer writes it (json::Reader's
// compact steps) and was read; false for any other text, with the reader
// anywhere and the value unspecified: the caller then reads the value again
// from where it began with the general reader, which decides it and words any
// error (read_from_text). `read_compact<C>` reads by C's own compact reader,
// or by its general one inside the pass when it has none.
template <class C>
bool read_compact(json::Reader& r, typename C::Type& out);

struct StringCodec {
  using Type = std::string;
  template <class R>
  static Result<Type> read(R& r) { return r.read_string(); }
  // Straight into its place, which keeps its storage.
  template <class R>
  static Result<void> read_into(R& r, Type& out) {
    if constexpr (std::is_same_v<R, TextSource>) {
      return r.reader().read_string_into(out);
    } else {
      auto v = r.read_string();
      if (!v) return std::unexpected(v.error());
      out = std::move(*v);
      return {};
    }
  }
  static bool compact(json::Reader& r, Type& out) {
    std::string_view s;
    if (r.compact_string(s)) {
      out.assign(s.data(), s.size());
      return true;
    }
    // Escapes and other than ASCII: the general string reader.
    return r.read_string_into(out).has_value();
  }
  static void write(json::Writer& w, const Type& v) { w.string(v); }
};

struct BoolCodec {
  using Type = bool;
  template <class R>
  static Result<Type> read(R& r) { return r.read_bool(); }
  static bool compact(json::Reader& r, Type& out) { return r.compact_bool(out); }
  static void write(json::Writer& w, bool v) { w.boolean(v); }
};

template <class T>
struct IntCodec {
  using Type = T;
  template <class R>
  static Result<Type> read(R& r) { return r.template read_integer<T>(); }
  static bool compact(json::Reader& r, Type& out) { return r.compact_integer(out); }
  static void write(json::Writer& w, T v) {
    if constexpr (std::is_signed_v<T>) w.i64(v); else w.u64(v);
  }
};

// null, or the value of C.
template <class C>
struct OptionalCodec {
  using Type = std::optional<typename C::Type>;
  template <class R>
  static Result<Type> read(R& r) {
    auto kind = r.peek_kind();
    if (!kind) return std::unexpected(kind.error());
    if (*kind == Kind::Null) {
      if (auto n = r.read_null("null"); !n) return std::unexpected(n.error());
      return Type{};
    }
    auto v = C::read(r);
    if (!v) return std::unexpected(v.error());
    return Type{std::move(*v)};
  }
  static bool compact(json::Reader& r, Type& out) {
    if (r.compact_null()) {
      out.reset();
      return true;
    }
    return read_compact<C>(r, out.emplace());
  }
  static void write(json::Writer& w, const Type& v) {
    if (v) C::write(w, *v); else w.null();
  }
};

// A homogeneous JSON array; `Expected` is the text for a value that is not
// an array.
template <class C, const char* Expected>
struct SeqCodec {
  using Type = std::vector<typename C::Type>;
  template <class R>
  static Result<Type> read(R& r) {
    auto kind = r.peek_kind();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != Kind::Array) return std::unexpected(r.invalid_type(Expected));
    if (auto b = r.begin_array(); !b) return std::unexpected(b.error());
    // The elements gather in this thread's scratch list, whose room outlives
    // the call, and move once into a list of their exact count: long lists
    // (a folder's files) then cost one allocation instead of a chain of
    // regrowths. A list nested in one of the same type reads directly.
    thread_local Scratch scratch;
    if (scratch.busy) return read_into(r, Type{});
    scratch.busy = true;
    auto read = read_into(r, std::move(scratch.items));
    scratch.busy = false;
    if (!read) return read;
    Type out;
    out.reserve(read->size());
    std::move(read->begin(), read->end(), std::back_inserter(out));
    read->clear();
    if (read->capacity() <= SCRATCH_KEPT) scratch.items = std::move(*read);
    return out;
  }
  static void write(json::Writer& w, const Type& v) {
    w.begin_array();
    for (const auto& e : v) {
      w.element();
      C::write(w, e);
    }
    w.end_array();
  }

 private:
  // Room kept for the next list: up to this many elements.
  static constexpr std::size_t SCRATCH_KEPT = 1u << 16;
  struct Scratch {
    Type items;
    bool busy = false;
  };

  template <class R>
  static Result<Type> read_into(R& r, Type out) {
    bool first = true;
    for (;;) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) return out;
      auto v = C::read(r);
      if (!v) return std::unexpected(v.error());
      out.push_back(std::move(*v));
    }
  }
};

inline constexpr char A_SEQUENCE[] = "a sequence";

// Bytes as a JSON array of integers 0 to 255 (the frame text has a fast
// path for them).
struct ByteArrayCodec {
  using Type = std::vector<std::uint8_t>;
  template <class R>
  static Result<Type> read(R& r) {
    if constexpr (requires { r.read_byte_array(); }) {
      return r.read_byte_array();
    } else {
      return SeqCodec<IntCodec<std::uint8_t>, A_SEQUENCE>::read(r);
    }
  }
  static void write(json::Writer& w, const Type& v) { w.bytes(v); }
};

// Bytes that may also come as a JSON string (its UTF-8 bytes); written as
// an array.
struct BytesOrStringCodec {
  using Type = std::vector<std::uint8_t>;
  template <class R>
  static Result<Type> read(R& r) {
    auto kind = r.peek_kind();
    if (!kind) return std::unexpected(kind.error());
    if (*kind == Kind::String) {
      auto s = r.read_string();
      if (!s) return std::unexpected(s.error());
      return Type(s->begin(), s->end());
    }
    if (*kind != Kind::Array) return std::unexpected(r.invalid_type("byte array"));
    return ByteArrayCodec::read(r);
  }
  static void write(json::Writer& w, const Type& v) { w.bytes(v); }
};

// A fixed-size byte array: exactly N integers 0 to 255.
template <std::size_t N>
struct FixedBytesCodec {
  using Type = std::array<std::uint8_t, N>;
  static std::string expected() { return fmt::format("an array of length {}", N); }
  template <class R>
  static Result<Type> read(R& r) {
    auto kind = r.peek_kind();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != Kind::Array) return std::unexpected(r.invalid_type(expected()));
    if (auto b = r.begin_array(); !b) return std::unexpected(b.error());
    Type out{};
    bool first = true;
    for (std::size_t i = 0; i <= N; ++i) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        if (i < N) return std::unexpected(r.invalid_length(i, expected()));
        return out;
      }
      if (i == N) return std::unexpected(r.trailing_characters());
      // The frame text's plain byte is read in one step.
      if constexpr (std::is_same_v<R, TextSource>) {
        if (r.reader().try_small_byte(out[i])) continue;
      }
      auto v = r.template read_integer<std::uint8_t>();
      if (!v) return std::unexpected(v.error());
      out[i] = *v;
    }
    return out;  // not reached
  }
  static void write(json::Writer& w, const Type& v) { w.bytes(v); }
};

// Reads one value by codec C into `out`: in place where C can, else through
// a value moved in.
template <class C, class R>
Result<void> read_value_into(R& r, typename C::Type& out) {
  if constexpr (requires { C::read_into(r, out); }) {
    return C::read_into(r, out);
  } else {
    auto v = C::read(r);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  }
}

template <class C>
bool read_compact(json::Reader& r, typename C::Type& out) {
  if constexpr (requires { C::compact(r, out); }) {
    return C::compact(r, out);
  } else {
    TextSource src(r);
    return read_value_into<C>(src, out).has_value();
  }
}

// Reads a value of codec C from the frame text into `out`: in one pass when
// it stands in the writer's compact form, else (from the same place) by the
// general reader.
template <class C>
Result<void> read_from_text(json::Reader& r, typename C::Type& out) {
  const json::Reader::Mark start = r.mark();
  if (read_compact<C>(r, out)) return {};
  r.rewind(start);
  TextSource src(r);
  return read_value_into<C>(src, out);
}

// The compact form of a tuple: "[" the values of C..., "," between them "]".
template <class... C>
bool compact_tuple(json::Reader& r, typename C::Type&... slots) {
  if (!r.compact_open('[', ']')) return false;
  bool first = true;
  return ((r.compact_separator(std::exchange(first, false)) && read_compact<C>(r, slots)) && ...) &&
         r.compact_close(']');
}

// ---- error texts ----------------------------------------------------------------
// An expected-value text given as a text, or as a function that makes it: a
// read that succeeds then formats none.

template <class T>
std::string error_text(const T& text) {
  if constexpr (std::is_invocable_v<const T&>) return text();
  else return std::string(text);
}
template <class T>
bool has_error_text(const T& text) {
  if constexpr (std::is_invocable_v<const T&>) return true;
  else return !std::string_view(text).empty();
}

// ---- tuples -------------------------------------------------------------------

// Reads a JSON array of exactly sizeof...(C) elements, each by its codec;
// `expected` names the tuple in type and length errors.
// The same into `slots` (one per codec), for a reader that fills its record
// in place.
template <class R, class... C>
Result<void> read_tuple_into(R& r, std::string_view expected_type, std::string_view expected_length,
                             typename C::Type&... slots) {
  auto kind = r.peek_kind();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::Array) return std::unexpected(r.invalid_type(expected_type));
  if (auto b = r.begin_array(); !b) return std::unexpected(b.error());
  bool first = true;
  std::optional<Error> err;
  std::size_t count = 0;
  auto step = [&]<class Codec>(Codec*, auto& slot) {
    if (err) return;
    auto more = r.next_element(first);
    if (!more) { err = more.error(); return; }
    if (!*more) { err = r.invalid_length(count, expected_length); return; }
    if (auto v = read_value_into<Codec>(r, slot); !v) { err = v.error(); return; }
    ++count;
  };
  (step(static_cast<C*>(nullptr), slots), ...);
  if (err) return std::unexpected(*err);
  auto more = r.next_element(first);
  if (!more) return std::unexpected(more.error());
  if (*more) return std::unexpected(r.trailing_characters());
  return {};
}

template <class R, class... C>
Result<std::tuple<typename C::Type...>> read_tuple(R& r, std::string_view expected_type,
                                                   std::string_view expected_length) {
  std::tuple<typename C::Type...> out;
  auto read = std::apply(
      [&](auto&... slots) { return read_tuple_into<R, C...>(r, expected_type, expected_length, slots...); }, out);
  if (!read) return std::unexpected(read.error());
  return out;
}

template <class... C>
void write_tuple(json::Writer& w, const typename C::Type&... v) {
  w.begin_array();
  ((w.element(), C::write(w, v)), ...);
  w.end_array();
}

// ---- named-field tables ---------------------------------------------------------

template <class S, class C>
struct Field {
  std::string_view name;
  typename C::Type S::*member;
  using Codec = C;
};

template <class C, class S>
constexpr Field<S, C> field(std::string_view name, typename C::Type S::*member) {
  return {name, member};
}

// Writes {"name":value,...} in table order.
// Writes the fields as entries of the open object, in table order.
template <class S, class... F>
void write_field_entries(json::Writer& w, const S& s, const std::tuple<F...>& fields) {
  std::apply([&](const auto&... f) {
    ((w.key(f.name), std::remove_cvref_t<decltype(f)>::Codec::write(w, s.*(f.member))), ...);
  }, fields);
}

// Writes {"name":value,...} in table order.
template <class S, class... F>
void write_fields(json::Writer& w, const S& s, const std::tuple<F...>& fields) {
  w.begin_object();
  write_field_entries(w, s, fields);
  w.end_object();
}

// Writes the fields' values as a JSON array, in table order.
template <class S, class... F>
void write_field_array(json::Writer& w, const S& s, const std::tuple<F...>& fields) {
  w.begin_array();
  std::apply([&](const auto&... f) {
    ((w.element(), std::remove_cvref_t<decltype(f)>::Codec::write(w, s.*(f.member))), ...);
  }, fields);
  w.end_array();
}

// The compact form of the fields of an open object, in table order, each
// after its key (the first one after a "," unless `first`).
template <class S, class... F>
bool compact_field_entries(json::Reader& r, S& s, const std::tuple<F...>& fields, bool first) {
  return std::apply(
      [&](const auto&... f) {
        return ((r.compact_key(std::exchange(first, false), f.name) &&
                 read_compact<typename std::remove_cvref_t<decltype(f)>::Codec>(r, s.*(f.member))) &&
                ...);
      },
      fields);
}
// {"name":value,...} with every field in table order.
template <class S, class... F>
bool compact_fields(json::Reader& r, S& s, const std::tuple<F...>& fields) {
  return r.compact_open('{', '}') && compact_field_entries(r, s, fields, true) && r.compact_close('}');
}
// [value,...] with every field in table order.
template <class S, class... F>
bool compact_field_array(json::Reader& r, S& s, const std::tuple<F...>& fields) {
  if (!r.compact_open('[', ']')) return false;
  bool first = true;
  const bool read = std::apply(
      [&](const auto&... f) {
        return ((r.compact_separator(std::exchange(first, false)) &&
                 read_compact<typename std::remove_cvref_t<decltype(f)>::Codec>(r, s.*(f.member))) &&
                ...);
      },
      fields);
  return read && r.compact_close(']');
}

// Reads a named-field object: keys in any order, unknown keys skipped, a
// repeated field rejected, the first absent field in table order reported.
// With `array_expected`, an array of the fields in table order is accepted
// too ("struct X with N elements" in its length error).
template <class S, class R, class... F, class E = std::string_view, class AE = std::string_view>
Result<S> read_fields(R& r, const std::tuple<F...>& fields, const E& expected, const AE& array_expected = {}) {
  constexpr std::size_t N = sizeof...(F);
  auto kind = r.peek_kind();
  if (!kind) return std::unexpected(kind.error());
  S out{};
  if (*kind == Kind::Array && has_error_text(array_expected)) {
    if (auto b = r.begin_array(); !b) return std::unexpected(b.error());
    bool first = true;
    std::optional<Error> err;
    std::size_t count = 0;
    std::apply([&](const auto&... f) {
      auto step = [&](const auto& fl) {
        if (err) return;
        auto more = r.next_element(first);
        if (!more) { err = more.error(); return; }
        if (!*more) { err = r.invalid_length(count, error_text(array_expected)); return; }
        auto v = std::remove_cvref_t<decltype(fl)>::Codec::read(r);
        if (!v) { err = v.error(); return; }
        out.*(fl.member) = std::move(*v);
        ++count;
      };
      (step(f), ...);
    }, fields);
    if (err) return std::unexpected(*err);
    auto more = r.next_element(first);
    if (!more) return std::unexpected(more.error());
    if (*more) return std::unexpected(r.trailing_characters());
    return out;
  }
  if (*kind != Kind::Object) return std::unexpected(r.invalid_type(error_text(expected)));
  if (auto b = r.begin_object(); !b) return std::unexpected(b.error());
  std::array<bool, N> seen{};
  const auto names = std::apply([](const auto&... f) { return std::array<std::string_view, N>{f.name...}; }, fields);
  std::size_t hint = 0;
  bool first = true;
  for (;;) {
    std::string_view key;
    if constexpr (std::is_same_v<R, TextSource>) {
      auto more = r.reader().next_key(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
    } else {
      auto next = r.next_key(first);
      if (!next) return std::unexpected(next.error());
      if (!*next) break;
      key = **next;
    }
    // Looked for from the field after the last one read: keys mostly come
    // in table order.
    std::size_t i = N;
    for (std::size_t k = 0; k < N; ++k) {
      const std::size_t j = hint + k < N ? hint + k : hint + k - N;
      if (json::same_key(names[j], key)) {
        i = j;
        break;
      }
    }
    if (i == N) {
      if (auto s = r.skip_value(); !s) return std::unexpected(s.error());
      continue;
    }
    if (seen[i]) return std::unexpected(duplicate_field(r, names[i]));
    seen[i] = true;
    hint = i + 1 == N ? 0 : i + 1;
    auto read = with_index<N>(i, [&](auto I) -> Result<void> {
      const auto& f = std::get<decltype(I)::value>(fields);
      return read_value_into<typename std::remove_cvref_t<decltype(f)>::Codec>(r, out.*(f.member));
    });
    if (!read) return std::unexpected(read.error());
  }
  std::optional<std::string_view> missing;
  std::apply([&](const auto&... f) {
    std::size_t i = 0;
    ((!missing && !seen[i] ? (missing = f.name, 0) : 0, ++i), ...);
  }, fields);
  if (missing) return std::unexpected(missing_field(r, *missing));
  return out;
}

// ---- adjacently tagged enums ----------------------------------------------------
// A descriptor D offers:
//   using Type; using Value = Type::Value (a std::variant);
//   static constexpr std::string_view TYPE;    the type name in errors
//   static std::span<const std::string_view> names();   in variant order
//   static std::size_t index(const Type&);
//   static bool content_may_be_absent(std::size_t i);
//   static Type absent_content(std::size_t i);
//   template <class R> static Result<Type> read_content(R&, std::size_t i);
//   static bool has_content(const Type&);
//   static void write_content(json::Writer&, const Type&);

// The null of a unit inside a one-entry tag or single-key form; a held
// content also takes an empty map for it.
template <class R>
Result<void> read_unit_value(R& r, std::string_view expected) {
  if (r.buffered()) {
    auto kind = r.peek_kind();
    if (!kind) return std::unexpected(kind.error());
    if (*kind == Kind::Object) {
      if (auto b = r.begin_object(); !b) return std::unexpected(b.error());
      bool first = true;
      auto key = r.next_key(first);
      if (!key) return std::unexpected(key.error());
      if (*key) return std::unexpected(r.error(fmt::format("invalid type: map, expected {}", expected)));
      return {};
    }
  }
  return r.read_null(expected);
}

// The value of "t" in the object form: the name as a string, or a one-entry
// object from the name to null.
template <class D, class R>
Result<std::size_t> read_tag_value(R& r) {
  const std::span<const std::string_view> names = D::names();
  auto kind = r.peek_kind();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == Kind::String) {
    auto name = r.read_string();
    if (!name) return std::unexpected(name.error());
    auto idx = find_name<D>(*name);
    if (!idx) return std::unexpected(unknown_variant(r, *name, names));
    return *idx;
  }
  if (*kind != Kind::Object) return std::unexpected(r.expected_value());
  if (auto b = r.begin_object(); !b) return std::unexpected(b.error());
  bool first = true;
  auto key = r.next_key(first);
  if (!key) return std::unexpected(key.error());
  if (!*key) return std::unexpected(r.expected_value());
  auto idx = find_name<D>(**key);
  if (!idx) return std::unexpected(unknown_variant(r, **key, names));
  if (auto n = read_unit_value(r, "unit"); !n) return std::unexpected(n.error());
  if (auto e = r.end_single_entry(); !e) return std::unexpected(e.error());
  return *idx;
}

template <class D, class R>
Result<typename D::Type> read_adjacent(R& r) {
  // Made only for an error: most messages need no text of their type.
  const auto expected = [] { return fmt::format("adjacently tagged enum {}", D::TYPE); };
  auto kind = r.peek_kind();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == Kind::Array) {
    if (auto b = r.begin_array(); !b) return std::unexpected(b.error());
    bool first = true;
    auto more = r.next_element(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::unexpected(r.invalid_length(0, expected()));
    auto tag_kind = r.peek_kind();
    if (!tag_kind) return std::unexpected(tag_kind.error());
    std::optional<std::size_t> idx;
    if (*tag_kind == Kind::Number && r.buffered()) {
      // A held content may name the variant by its index.
      auto n = r.template read_integer<std::uint64_t>();
      if (!n) return std::unexpected(n.error());
      if (*n >= D::names().size())
        return std::unexpected(r.error(fmt::format("invalid value: variant index {}, expected below {}", *n,
                                                   D::names().size())));
      idx = static_cast<std::size_t>(*n);
    } else {
      if (*tag_kind != Kind::String) return std::unexpected(r.invalid_type("variant identifier"));
      auto name = r.read_string();
      if (!name) return std::unexpected(name.error());
      idx = find_name<D>(*name);
      if (!idx) return std::unexpected(unknown_variant(r, *name, D::names()));
    }
    more = r.next_element(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::unexpected(r.invalid_length(1, expected()));
    auto content = D::read_content(r, *idx);
    if (!content) return std::unexpected(content.error());
    more = r.next_element(first);
    if (!more) return std::unexpected(more.error());
    if (*more) return std::unexpected(r.trailing_characters());
    return content;
  }
  if (*kind != Kind::Object) return std::unexpected(r.invalid_type(expected()));
  std::optional<std::size_t> tag;
  std::optional<typename D::Type> content;
  // A "c" before "t": held (syntax, nesting and numbers checked) and read
  // once the tag is known.
  std::optional<typename R::Held> held;
  bool first = true;
  // The writer's form, {"t":"NAME","c":...} or {"t":"NAME"}, in one step to
  // the content; the rest of the object as below.
  std::optional<json::Reader::CompactTag> compact;
  if constexpr (std::is_same_v<R, TextSource>) compact = r.reader().compact_tag();
  if (const auto idx = compact ? find_name<D>(compact->name) : std::nullopt) {
    r.reader().take_compact_tag(*compact);
    if (!compact->content) {
      if (!D::content_may_be_absent(*idx)) return std::unexpected(missing_field(r, "c"));
      return D::absent_content(*idx);
    }
    tag = *idx;
    auto v = D::read_content(r, *idx);
    if (!v) return std::unexpected(v.error());
    content = std::move(*v);
    first = false;
  } else if (auto b = r.begin_object(); !b) {
    return std::unexpected(b.error());
  }
  for (;;) {
    auto key = r.next_key(first);
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    if (**key == "t") {
      if (tag) return std::unexpected(duplicate_field(r, "t"));
      auto idx = read_tag_value<D>(r);
      if (!idx) return std::unexpected(idx.error());
      tag = *idx;
      if (held) {
        auto v = r.read_held(*held, [&](R& sub) { return D::read_content(sub, *tag); });
        if (!v) return std::unexpected(v.error());
        content = std::move(*v);
      }
    } else if (**key == "c") {
      if (content || held) return std::unexpected(duplicate_field(r, "c"));
      if (!tag) {
        auto h = r.hold_value();
        if (!h) return std::unexpected(h.error());
        held = std::move(*h);
        continue;
      }
      auto v = D::read_content(r, *tag);
      if (!v) return std::unexpected(v.error());
      content = std::move(*v);
    } else {
      if (auto s = r.skip_value(); !s) return std::unexpected(s.error());
    }
  }
  if (!tag) return std::unexpected(missing_field(r, "t"));
  if (!content) {
    if (!D::content_may_be_absent(*tag)) return std::unexpected(missing_field(r, "c"));
    return D::absent_content(*tag);
  }
  return std::move(*content);
}

// An alternative of an enum in the compact form: by its shape's own compact
// reader, or by its general reader inside the pass.
template <class Shape, class A>
bool compact_alternative(json::Reader& r, A& a, std::string_view type, std::string_view name) {
  if constexpr (requires { Shape::compact(r, a); }) {
    return Shape::compact(r, a);
  } else {
    TextSource src(r);
    auto v = Shape::read(src, type, name);
    if (!v) return false;
    a = std::move(*v);
    return true;
  }
}

// The compact form of an adjacently tagged enum, {"t":"NAME","c":CONTENT}
// or {"t":"NAME"} for a content that may be absent; D offers
//   static bool compact_content(json::Reader&, std::size_t i, Type&);
template <class D>
bool compact_adjacent(json::Reader& r, typename D::Type& out) {
  const auto tag = r.compact_tag();
  if (!tag) return false;
  const auto idx = find_name<D>(tag->name);
  if (!idx) return false;
  r.take_compact_tag(*tag);
  if (!tag->content) {
    if (!D::content_may_be_absent(*idx)) return false;
    out = D::absent_content(*idx);
    return true;
  }
  return D::compact_content(r, *idx, out) && r.compact_close('}');
}

template <class D>
void write_adjacent(json::Writer& w, const typename D::Type& v) {
  w.begin_object();
  w.key("t");
  w.string(D::names()[D::index(v)]);
  if (D::has_content(v)) {
    w.key("c");
    D::write_content(w, v);
  }
  w.end_object();
}

// Reads the null content of a unit variant: "unit variant TYPE::NAME" is the
// expected part of its error.
template <class R>
Result<void> read_unit_content(R& r, std::string_view type, std::string_view name) {
  return r.read_null(fmt::format("unit variant {}::{}", type, name));
}

// ---- externally tagged enums ----------------------------------------------------
// A descriptor D offers TYPE, names(), using Type, and
//   static bool is_unit(std::size_t i);
//   static Type unit(std::size_t i);
//   template <class R> static Result<Type> read_content(R&, std::size_t i);
//   static std::size_t index(const Type&);
//   static void write_content(json::Writer&, const Type&);   (non-unit only)

template <class D, class R>
Result<typename D::Type> read_external(R& r) {
  auto kind = r.peek_kind();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == Kind::String) {
    auto name = r.read_string();
    if (!name) return std::unexpected(name.error());
    auto idx = find_name<D>(*name);
    if (!idx) return std::unexpected(unknown_variant(r, *name, D::names()));
    if (!D::is_unit(*idx)) return std::unexpected(r.error("invalid type: unit variant, expected newtype variant"));
    return D::unit(*idx);
  }
  if (*kind != Kind::Object) return std::unexpected(r.expected_value());
  if (auto b = r.begin_object(); !b) return std::unexpected(b.error());
  bool first = true;
  auto key = r.next_key(first);
  if (!key) return std::unexpected(key.error());
  if (!*key) return std::unexpected(r.expected_value());
  auto idx = find_name<D>(**key);
  if (!idx) return std::unexpected(unknown_variant(r, **key, D::names()));
  std::optional<typename D::Type> value;
  if (D::is_unit(*idx)) {
    if (auto n = read_unit_value(r, "unit"); !n) return std::unexpected(n.error());
    value = D::unit(*idx);
  } else {
    auto v = D::read_content(r, *idx);
    if (!v) return std::unexpected(v.error());
    value = std::move(*v);
  }
  if (auto e = r.end_single_entry(); !e) return std::unexpected(e.error());
  return std::move(*value);
}

// The content of variant `i` of an externally tagged enum in the compact
// form: by D's own compact reader of contents, or by its general one.
template <class D>
bool compact_external_content(json::Reader& r, std::size_t i, typename D::Type& out) {
  if constexpr (requires { D::compact_content(r, i, out); }) {
    return D::compact_content(r, i, out);
  } else {
    TextSource src(r);
    auto v = D::read_content(src, i);
    if (!v) return false;
    out = std::move(*v);
    return true;
  }
}

// The compact form of an externally tagged enum: "NAME" for a unit,
// {"NAME":CONTENT} (or {"NAME":null} for a unit).
template <class D>
bool compact_external(json::Reader& r, typename D::Type& out) {
  std::string_view name;
  if (r.compact_string(name)) {
    const auto idx = find_name<D>(name);
    if (!idx || !D::is_unit(*idx)) return false;
    out = D::unit(*idx);
    return true;
  }
  if (!r.compact_open('{', '}') || !r.compact_string(name) || !r.compact_byte(':')) return false;
  const auto idx = find_name<D>(name);
  if (!idx) return false;
  if (D::is_unit(*idx)) {
    if (!r.compact_null()) return false;
    out = D::unit(*idx);
  } else if (!compact_external_content<D>(r, *idx, out)) {
    return false;
  }
  return r.compact_close('}');
}

template <class D>
void write_external(json::Writer& w, const typename D::Type& v) {
  const std::size_t i = D::index(v);
  if (D::is_unit(i)) {
    w.string(D::names()[i]);
    return;
  }
  w.begin_object();
  w.key(D::names()[i]);
  D::write_content(w, v);
  w.end_object();
}


// ---- alternatives of an enum ------------------------------------------------------
// Each alternative of a family's std::variant gets an AltShape saying how
// its content reads and writes; AdjacentOf and ExternalOf turn those into
// the descriptors above. `type` and `name` name the alternative in errors.

// No content; in the adjacent form "c" may be absent or null.
template <class A>
struct UnitAlt {
  static constexpr bool unit = true;
  static constexpr bool may_be_absent = true;
  template <class R>
  static Result<A> read(R& r, std::string_view type, std::string_view name) {
    if (auto n = read_unit_content(r, type, name); !n) return std::unexpected(n.error());
    return A{};
  }
  static bool compact(json::Reader& r, A&) { return r.compact_null(); }
  static void write(json::Writer&, const A&) {}
};

// One value read by codec C into `Member`. With AbsentOk a missing "c"
// gives the alternative with its member default (an empty optional).
template <class A, class C, auto Member, bool AbsentOk = false>
struct NewtypeAlt {
  static constexpr bool unit = false;
  static constexpr bool may_be_absent = AbsentOk;
  template <class R>
  static Result<A> read(R& r, std::string_view, std::string_view) {
    auto v = C::read(r);
    if (!v) return std::unexpected(v.error());
    A a{};
    a.*Member = std::move(*v);
    return a;
  }
  static bool compact(json::Reader& r, A& a) { return read_compact<C>(r, a.*Member); }
  static void write(json::Writer& w, const A& a) { C::write(w, a.*Member); }
};

// A named-field record, "struct variant TYPE::NAME" when not an object.
template <class A, const auto& Fields>
struct StructAlt {
  static constexpr bool unit = false;
  static constexpr bool may_be_absent = false;
  template <class R>
  static Result<A> read(R& r, std::string_view type, std::string_view name) {
    // The name is only needed for the error of a value that is no object.
    auto kind = r.peek_kind();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != Kind::Object)
      return std::unexpected(r.invalid_type(fmt::format("struct variant {}::{}", type, name)));
    return read_fields<A>(r, Fields, {});
  }
  static bool compact(json::Reader& r, A& a) { return compact_fields(r, a, Fields); }
  static void write(json::Writer& w, const A& a) { write_fields(w, a, Fields); }
};

// The members of Fields as a JSON array (names unused). Named: the errors
// say "tuple variant TYPE::NAME" (with " with N elements" for the length);
// otherwise "a tuple of size N".
template <class A, const auto& Fields, bool Named>
struct TupleAlt {
  static constexpr bool unit = false;
  static constexpr bool may_be_absent = false;
  static constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(Fields)>>;
  template <class R>
  static Result<A> read(R& r, std::string_view type, std::string_view name) {
    // Made only for an error.
    const auto expected_type = [&] {
      return Named ? fmt::format("tuple variant {}::{}", type, name) : fmt::format("a tuple of size {}", N);
    };
    const auto expected_length = [&] {
      return Named ? fmt::format("tuple variant {}::{} with {} elements", type, name, N)
                   : fmt::format("a tuple of size {}", N);
    };
    auto kind = r.peek_kind();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != Kind::Array) return std::unexpected(r.invalid_type(expected_type()));
    return read_fields<A>(r, Fields, expected_type, expected_length);
  }
  static bool compact(json::Reader& r, A& a) { return compact_field_array(r, a, Fields); }
  static void write(json::Writer& w, const A& a) { write_field_array(w, a, Fields); }
};

template <class A>
struct AltShape;  // specialised per alternative

// The adjacently tagged descriptor of T (T::Value a std::variant whose
// alternatives all have an AltShape).
template <class T, const auto& Names, const auto& TypeName>
struct AdjacentOf {
  using Type = T;
  using Value = typename T::Value;
  static constexpr std::size_t N = std::variant_size_v<Value>;
  static constexpr std::string_view TYPE = TypeName;
  static std::span<const std::string_view> names() { return Names; }
  static std::size_t index(const Type& v) { return v.value.index(); }
  template <std::size_t I>
  using Alt = AltShape<std::variant_alternative_t<I, Value>>;

  static bool content_may_be_absent(std::size_t i) {
    return with_index<N>(i, [](auto I) { return Alt<decltype(I)::value>::may_be_absent; });
  }
  static Type absent_content(std::size_t i) {
    return with_index<N>(i, [](auto I) {
      constexpr std::size_t k = decltype(I)::value;
      return Type{Value{std::in_place_index<k>, std::variant_alternative_t<k, Value>{}}};
    });
  }
  template <class R>
  static Result<Type> read_content(R& r, std::size_t i) {
    return with_index<N>(i, [&](auto I) -> Result<Type> {
      constexpr std::size_t k = decltype(I)::value;
      auto a = Alt<k>::read(r, TYPE, Names[k]);
      if (!a) return std::unexpected(a.error());
      return Type{Value{std::in_place_index<k>, std::move(*a)}};
    });
  }
  static bool compact_content(json::Reader& r, std::size_t i, Type& out) {
    return with_index<N>(i, [&](auto I) {
      constexpr std::size_t k = decltype(I)::value;
      return compact_alternative<Alt<k>>(r, out.value.template emplace<k>(), TYPE, Names[k]);
    });
  }
  static bool has_content(const Type& v) {
    return std::visit([](const auto& a) { return !AltShape<std::remove_cvref_t<decltype(a)>>::unit; }, v.value);
  }
  static void write_content(json::Writer& w, const Type& v) {
    std::visit([&](const auto& a) { AltShape<std::remove_cvref_t<decltype(a)>>::write(w, a); }, v.value);
  }
  template <class R>
  static Result<Type> read(R& r) { return read_adjacent<AdjacentOf>(r); }
  static bool compact(json::Reader& r, Type& out) { return compact_adjacent<AdjacentOf>(r, out); }
  static void write(json::Writer& w, const Type& v) { write_adjacent<AdjacentOf>(w, v); }
};

// The externally tagged descriptor of T, built the same way.
template <class T, const auto& Names>
struct ExternalOf {
  using Type = T;
  using Value = typename T::Value;
  static constexpr std::size_t N = std::variant_size_v<Value>;
  static std::span<const std::string_view> names() { return Names; }
  static std::size_t index(const Type& v) { return v.value.index(); }
  template <std::size_t I>
  using Alt = AltShape<std::variant_alternative_t<I, Value>>;

  static bool is_unit(std::size_t i) {
    return with_index<N>(i, [](auto I) { return Alt<decltype(I)::value>::unit; });
  }
  static Type unit(std::size_t i) {
    return with_index<N>(i, [](auto I) {
      constexpr std::size_t k = decltype(I)::value;
      return Type{Value{std::in_place_index<k>, std::variant_alternative_t<k, Value>{}}};
    });
  }
  template <class R>
  static Result<Type> read_content(R& r, std::size_t i) {
    return with_index<N>(i, [&](auto I) -> Result<Type> {
      constexpr std::size_t k = decltype(I)::value;
      auto a = Alt<k>::read(r, "", Names[k]);
      if (!a) return std::unexpected(a.error());
      return Type{Value{std::in_place_index<k>, std::move(*a)}};
    });
  }
  static bool compact_content(json::Reader& r, std::size_t i, Type& out) {
    return with_index<N>(i, [&](auto I) {
      constexpr std::size_t k = decltype(I)::value;
      return compact_alternative<Alt<k>>(r, out.value.template emplace<k>(), "", Names[k]);
    });
  }
  static void write_content(json::Writer& w, const Type& v) {
    std::visit([&](const auto& a) { AltShape<std::remove_cvref_t<decltype(a)>>::write(w, a); }, v.value);
  }
  template <class R>
  static Result<Type> read(R& r) { return read_external<ExternalOf>(r); }
  static bool compact(json::Reader& r, Type& out) { return compact_external<ExternalOf>(r, out); }
  static void write(json::Writer& w, const Type& v) { write_external<ExternalOf>(w, v); }
};

}  // namespace libkelvoran::ipc::nested

// Generic JSON forms by C++ type, so that contents and record fields need no
// hand-written code: integers by width, bool, strings, byte arrays, optional
// values (null), pairs (two-element arrays), string maps and named-field
// structs described by a table of `field(name, &T::member)`. Any other type T
// takes part through ADL overloads
//   void write_json(json::Writer&, const T&);
//   json::Result<void> read_json(json::Reader&, T&);
#pragma once

#include <array>
#include <concepts>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ipc/json/forms.h"

namespace libkelvoran::ipc::json {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};
template <class T>
struct is_string_keyed_map : std::false_type {};
template <class V, class... R>
struct is_string_keyed_map<std::map<std::string, V, R...>> : std::true_type {};
template <class V, class... R>
struct is_string_keyed_map<std::unordered_map<std::string, V, R...>> : std::true_type {};

template <class T>
void write_value(Writer& w, const T& v);
template <class T>
Result<void> read_value(Reader& r, T& out);

template <class T>
void write_value(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.i64(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.u64(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    w.bytes(v);
  } else if constexpr (std::is_same_v<T, BytesResult>) {
    write_result(w, v);
  } else if constexpr (is_optional<T>::value) {
    if (v)
      write_value(w, *v);
    else
      w.null();
  } else if constexpr (is_pair<T>::value) {
    w.begin_array();
    w.element();
    write_value(w, v.first);
    w.element();
    write_value(w, v.second);
    w.end_array();
  } else if constexpr (is_string_keyed_map<T>::value) {
    w.begin_object();
    for (const auto& [k, val] : v) {
      w.key(k);
      write_value(w, val);
    }
    w.end_object();
  } else {
    write_json(w, v);
  }
}

template <class T>
Result<void> read_value(Reader& r, T& out) {
  auto assign = [&out](auto v) -> Result<void> {
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  };
  if constexpr (std::is_same_v<T, bool>) {
    return assign(r.read_bool());
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return assign(r.read_i32());
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return assign(r.read_u32());
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return assign(r.read_i64());
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return assign(r.read_u64());
  } else if constexpr (std::is_same_v<T, std::string>) {
    return r.read_string_into(out);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return assign(read_bytes(r));
  } else if constexpr (std::is_same_v<T, BytesResult>) {
    return assign(read_bytes_result(r));
  } else if constexpr (is_optional<T>::value) {
    if (r.peek() == 'n') {
      out.reset();
      return r.read_null();
    }
    typename T::value_type v{};
    if (auto res = read_value(r, v); !res) return res;
    out = std::move(v);
    return {};
  } else if constexpr (is_pair<T>::value) {
    return read_tuple(
        r, "a tuple of size 2", [&](Reader& rd) { return read_value(rd, out.first); },
        [&](Reader& rd) { return read_value(rd, out.second); });
  } else if constexpr (is_string_keyed_map<T>::value) {
    if (auto b = r.begin_object("a map"); !b) return b;
    out.clear();
    if constexpr (requires { out.reserve(1); }) out.reserve(r.map_entries_hint(MAX_MAP_RESERVE));
    bool first = true;
    std::string_view key;
    while (true) {
      // A repeated key keeps the later value.
      if constexpr (std::is_same_v<typename T::mapped_type, std::string>) {
        std::string_view value;
        if (r.plain_string_entry(first, key, value)) {
          first = false;
          // The key is looked up before a node is made (emplace would first
          // compare it with every key of a small hash map); the value is
          // built in the node, a repeated key's assigned.
          if (auto [at, fresh] = out.try_emplace(std::string(key), value); !fresh) at->second.assign(value);
          continue;
        }
      }
      auto more = r.next_key(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      auto [at, fresh] = out.try_emplace(std::string(key));
      if (!fresh) at->second = typename T::mapped_type{};
      if (auto res = read_value(r, at->second); !res) return res;
    }
  } else {
    return read_json(r, out);
  }
}

// ---- the writer's compact form
// `compact_value` reads `out` from text exactly as the writer writes it
// (Reader's compact steps): true when it did; false for any other text, with
// the reader anywhere and `out` unspecified, so that the caller reads the
// value again from where it began with `read_value`, which decides it.
// Types without compact steps of their own (byte arrays, maps, the types
// with their own readers) are read by `read_value` inside the pass.
template <class T>
bool compact_value(Reader& r, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    return r.compact_bool(out);
  } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::uint32_t> ||
                       std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
    return r.compact_integer(out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    std::string_view s;
    if (r.compact_string(s)) {
      out.assign(s.data(), s.size());
      return true;
    }
    return r.read_string_into(out).has_value();
  } else if constexpr (is_optional<T>::value) {
    if (r.compact_null()) {
      out.reset();
      return true;
    }
    return compact_value(r, out.emplace());
  } else if constexpr (is_pair<T>::value) {
    return r.compact_open('[', ']') && compact_value(r, out.first) && r.compact_byte(',') &&
           compact_value(r, out.second) && r.compact_close(']');
  } else {
    return read_value(r, out).has_value();
  }
}

// ---- named-field structs

template <class C, class M>
struct Field {
  std::string_view name;
  M C::*member;
};
template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member) {
  return {name, member};
}

// An object with every field of the table, in table order.
template <class T, class Fields>
void write_struct(Writer& w, const T& v, const Fields& fields) {
  w.begin_object();
  std::apply(
      [&](const auto&... f) {
        ((w.plain_key(f.name), write_value(w, v.*(f.member))), ...);
      },
      fields);
  w.end_object();
}

// A named-field object: fields in any order, unknown keys skipped, every
// field required, a repeated field refused. Not an object: invalid type for
// `expected`.
template <class Fields>
constexpr auto field_names(const Fields& fields) {
  return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; }, fields);
}

// `,"name":` for each field name, as the writer separates and quotes keys.
template <std::size_t N>
std::array<std::string, N> separated_keys(const std::array<std::string_view, N>& names) {
  std::array<std::string, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = ",\"" + std::string(names[i]) + "\":";
  return out;
}

// Readers of every field of a table, by index.
template <class T, class Fields, std::size_t... I>
constexpr auto field_readers(std::index_sequence<I...>) {
  using Reader_ = Result<void> (*)(Reader&, T&, const Fields&);
  return std::array<Reader_, sizeof...(I)>{
      [](Reader& r, T& v, const Fields& fields) { return read_value(r, v.*(std::get<I>(fields).member)); }...};
}

template <class T, class Fields>
Result<void> read_struct(Reader& r, T& v, const Fields& fields, std::string_view expected) {
  if (auto b = r.begin_object(expected); !b) return b;
  constexpr std::size_t count = std::tuple_size_v<Fields>;
  static constexpr auto readers = field_readers<T, Fields>(std::make_index_sequence<count>{});
  const auto names = field_names(fields);
  static const auto separated = separated_keys(names);
  FieldSet seen;
  bool first = true;
  std::string_view key;
  std::size_t next = 0;  // writers send the fields in order: try that one first
  auto index_of = [&](std::string_view k) {
    if (next < count && same_key(names[next], k)) return next;
    for (std::size_t i = 0; i < count; ++i)
      if (same_key(names[i], k)) return i;
    return count;
  };
  while (true) {
    std::size_t index = count;
    // Compact text as the writer makes it: `,"name":` of the next field
    // stands right here (without the comma before the first).
    const std::string_view in_order = next < count ? std::string_view(separated[next]).substr(first ? 1 : 0) : "";
    const std::string_view text = r.text();
    if (next < count && text.size() - r.pos() >= in_order.size() &&
        same_key(std::string_view(text.data() + r.pos(), in_order.size()), in_order)) {
      r.advance(in_order.size());
      first = false;
      index = next;
    } else {
      auto more = r.next_key(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      index = index_of(key);
      if (index == count) {
        if (auto s = r.skip_value(); !s) return s;
        continue;
      }
    }
    if (!seen.mark(static_cast<int>(index))) return std::unexpected(r.duplicate_field(names[index]));
    if (auto res = readers[index](r, v, fields); !res) return res;
    next = index + 1;
  }
  if (const int missing = seen.first_missing(static_cast<int>(count)); missing >= 0)
    return std::unexpected(r.missing_field(names[static_cast<std::size_t>(missing)]));
  return {};
}

// The compact form of a named-field struct: every field in table order.
template <class T, class Fields>
bool compact_struct(Reader& r, T& v, const Fields& fields) {
  if (!r.compact_open('{', '}')) return false;
  bool first = true;
  const bool read = std::apply(
      [&](const auto&... f) {
        return ((r.compact_key(std::exchange(first, false), f.name) && compact_value(r, v.*(f.member))) && ...);
      },
      fields);
  return read && r.compact_close('}');
}

// A value held in a heap block of its own, copied and compared by value.
template <class T>
class Box {
 public:
  Box() = default;
  explicit Box(T v) : p_(std::make_unique<T>(std::move(v))) {}
  // Takes a block made (and filled) elsewhere.
  static Box adopt(std::unique_ptr<T> p) {
    Box b;
    b.p_ = std::move(p);
    return b;
  }
  Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  explicit operator bool() const { return p_ != nullptr; }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_.get(); }
  void reset() { p_.reset(); }
  bool operator==(const Box& o) const { return (!p_ && !o.p_) || (p_ && o.p_ && *p_ == *o.p_); }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace libkelvoran::ipc::json

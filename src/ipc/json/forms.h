// The value forms that IPC contents are made of: integers by width, strings,
// optional values, byte arrays, pairs, string maps and the Ok/Err result,
// as writer and reader helpers over `Writer` and `Reader`.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ipc/json/reader.h"
#include "ipc/json/string_map.h"
#include "ipc/json/writer.h"

namespace libkelvoran::ipc::json {

using Bytes = std::vector<std::uint8_t>;
using StringBoolMap = std::unordered_map<std::string, bool>;
using BytesPair = std::pair<Bytes, Bytes>;
// The result form: {"Ok":[bytes]} or {"Err":"text"}.
using BytesResult = std::expected<Bytes, std::string>;
// Entries reserved up front for a map read from the text.
inline constexpr std::size_t MAX_MAP_RESERVE = 256;

// ---- writing: "*_field" operations write key and value of the next entry.
inline void write_str_field(Writer& w, std::string_view key, std::string_view v) {
  w.key(key);
  w.string(v);
}
void write_option_string_field(Writer& w, std::string_view key, const std::optional<std::string>& v);
inline void write_bool_field(Writer& w, std::string_view key, bool v) {
  w.key(key);
  w.boolean(v);
}
void write_option_bool_field(Writer& w, std::string_view key, std::optional<bool> v);
inline void write_i32_field(Writer& w, std::string_view key, std::int32_t v) {
  w.key(key);
  w.i64(v);
}
inline void write_u32_field(Writer& w, std::string_view key, std::uint32_t v) {
  w.key(key);
  w.u64(v);
}
inline void write_i64_field(Writer& w, std::string_view key, std::int64_t v) {
  w.key(key);
  w.i64(v);
}
inline void write_size_field(Writer& w, std::string_view key, std::uint64_t v) {
  w.key(key);
  w.u64(v);
}
inline void write_f32_field(Writer& w, std::string_view key, float v) {
  w.key(key);
  w.f32(v);
}
void write_string_pair(Writer& w, std::string_view a, std::string_view b);
inline void write_string_pair_field(Writer& w, std::string_view key, std::string_view a, std::string_view b) {
  w.key(key);
  write_string_pair(w, a, b);
}
void write_result(Writer& w, const BytesResult& r);
// Entry "result" with the result form.
inline void write_result_field(Writer& w, const BytesResult& r) {
  w.key("result");
  write_result(w, r);
}
inline void write_byte_array(Writer& w, std::span<const std::uint8_t> b) { w.bytes(b); }
inline void write_bytes32(Writer& w, const std::array<std::uint8_t, 32>& b) { w.bytes(b); }
// An int32 as the next element of an open array.
inline void write_i32_element(Writer& w, std::int32_t v) {
  w.element();
  w.i64(v);
}
void write_byte_array_pair(Writer& w, const BytesPair& p);
void write_string_map(Writer& w, const StringMap& m);
// The value form of a string map (json::write_value / json::read_value).
inline void write_json(Writer& w, const StringMap& m) { write_string_map(w, m); }
void write_string_bool_map(Writer& w, const StringBoolMap& m);

// ---- reading.
Result<void> read_unit(Reader& r);
inline Result<bool> read_bool(Reader& r) { return r.read_bool(); }
inline Result<std::int32_t> read_i32(Reader& r) { return r.read_i32(); }
inline Result<std::uint32_t> read_u32(Reader& r) { return r.read_u32(); }
inline Result<std::int64_t> read_i64(Reader& r) { return r.read_i64(); }
inline Result<std::uint64_t> read_u64(Reader& r) { return r.read_u64(); }
inline Result<std::uint64_t> read_size(Reader& r) { return r.read_u64(); }
inline Result<std::string> read_string(Reader& r) { return r.read_string(); }
Result<std::optional<std::string>> read_option_string(Reader& r);
Result<std::optional<bool>> read_option_bool(Reader& r);
// null (empty) or the form read by `read`.
template <class T, class F>
Result<std::optional<T>> read_option(Reader& r, F&& read) {
  if (r.peek() == 'n') {
    if (auto n = r.read_null(); !n) return std::unexpected(n.error());
    return std::optional<T>{};
  }
  auto v = read(r);
  if (!v) return std::unexpected(v.error());
  return std::optional<T>{std::move(*v)};
}
Result<Bytes> read_bytes(Reader& r);
Result<std::pair<std::string, std::string>> read_string_pair(Reader& r);
Result<BytesPair> read_byte_array_pair(Reader& r);
// Objects whose values are strings / booleans; a repeated key keeps the later value.
// `read_string_map` reads every entry with the general reader; `read_json`
// (json::read_value) takes the writer's plain entries on a fast path, with
// the same outcome.
Result<StringMap> read_string_map(Reader& r);
Result<void> read_json(Reader& r, StringMap& out);
Result<StringBoolMap> read_string_bool_map(Reader& r);
// The key of a result object: true for "Ok", false for "Err".
Result<bool> read_result_identifier(Reader& r, std::string_view key);
Result<BytesResult> read_bytes_result(Reader& r);
// Next element of an open array, or nullopt when "]" came.
Result<std::optional<std::string>> next_string_element(Reader& r, bool& first);
Result<std::optional<std::int64_t>> next_i64_element(Reader& r, bool& first);
Result<std::optional<std::uint8_t>> next_byte_element(Reader& r, bool& first);

// Reads a tuple: "[", then each reader in order (each called with the reader;
// running out gives "invalid length <n>, expected <expected>"), then "]"
// (another element is trailing characters).
template <class... F>
Result<void> read_tuple(Reader& r, std::string_view expected, F&&... element) {
  if (auto b = r.begin_array(expected); !b) return b;
  bool first = true;
  std::size_t count = 0;
  Result<void> result;
  auto one = [&](auto& read) -> bool {
    auto more = r.next_element(first);
    if (!more) {
      result = std::unexpected(more.error());
      return false;
    }
    if (!*more) {
      result = std::unexpected(r.invalid_length(count, expected));
      return false;
    }
    auto v = read(r);
    if (!v) {
      result = std::unexpected(v.error());
      return false;
    }
    ++count;
    return true;
  };
  if (!(one(element) && ...)) return result;
  return r.end_tuple(first);
}

// Reads an object whose known keys are `names`: "{", then for each member
// either `field(index)` (the value follows; a known key that came before is a
// duplicate field) or, for any other key, the value skipped. `seen` tells
// which fields came.
template <class F>
Result<void> read_object_fields(Reader& r, std::string_view expected, std::span<const std::string_view> names,
                                FieldSet& seen, F&& field) {
  if (auto b = r.begin_object(expected); !b) return b;
  bool first = true;
  std::string_view key;
  while (true) {
    auto more = r.next_key(first, key);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    int index = -1;
    for (std::size_t i = 0; i < names.size() && index < 0; ++i) {
      if (names[i] == key) index = static_cast<int>(i);
    }
    Result<void> read;
    if (index < 0) read = r.skip_value();
    else if (!seen.mark(index)) read = std::unexpected(r.duplicate_field(names[static_cast<std::size_t>(index)]));
    else read = field(index);
    if (!read) return read;
  }
}

}  // namespace libkelvoran::ipc::json

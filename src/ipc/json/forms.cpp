#include "ipc/json/forms.h"

namespace libkelvoran::ipc::json {

void write_option_string_field(Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v)
    w.string(*v);
  else
    w.null();
}

void write_option_bool_field(Writer& w, std::string_view key, std::optional<bool> v) {
  w.key(key);
  if (v)
    w.boolean(*v);
  else
    w.null();
}

void write_string_pair(Writer& w, std::string_view a, std::string_view b) {
  w.begin_array();
  w.element();
  w.string(a);
  w.element();
  w.string(b);
  w.end_array();
}

void write_result(Writer& w, const BytesResult& r) {
  w.begin_object();
  if (r) {
    w.key("Ok");
    w.bytes(*r);
  } else {
    w.key("Err");
    w.string(r.error());
  }
  w.end_object();
}

void write_byte_array_pair(Writer& w, const BytesPair& p) {
  w.begin_array();
  w.element();
  w.bytes(p.first);
  w.element();
  w.bytes(p.second);
  w.end_array();
}

void write_string_map(Writer& w, const StringMap& m) {
  w.begin_object();
  for (const auto& [k, v] : m) {
    w.key(k);
    w.string(v);
  }
  w.end_object();
}

void write_string_bool_map(Writer& w, const StringBoolMap& m) {
  w.begin_object();
  for (const auto& [k, v] : m) {
    w.key(k);
    w.boolean(v);
  }
  w.end_object();
}

Result<void> read_unit(Reader& r) { return r.read_null(); }

Result<std::optional<std::string>> read_option_string(Reader& r) {
  return read_option<std::string>(r, [](Reader& rd) { return rd.read_string(); });
}

Result<std::optional<bool>> read_option_bool(Reader& r) {
  return read_option<bool>(r, [](Reader& rd) { return rd.read_bool(); });
}

Result<Bytes> read_bytes(Reader& r) {
  if (auto b = r.begin_array("a sequence"); !b) return std::unexpected(b.error());
  // An array of the writer's compact form is read in runs, which make room
  // for a long one (read_byte_run): a short one takes one allocation of its
  // size without its text being counted first.
  Bytes out;
  bool first = true;
  while (true) {
    auto more = r.next_element(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    if (r.read_byte_run(out) > 0) continue;
    std::uint8_t b;
    if (r.try_small_byte(b)) {
      out.push_back(b);
      continue;
    }
    auto v = r.read_u8();
    if (!v) return std::unexpected(v.error());
    out.push_back(*v);
  }
}

Result<std::pair<std::string, std::string>> read_string_pair(Reader& r) {
  std::pair<std::string, std::string> p;
  auto res = read_tuple(
      r, "a tuple of size 2",
      [&](Reader& rd) -> Result<void> {
        auto s = rd.read_string();
        if (!s) return std::unexpected(s.error());
        p.first = std::move(*s);
        return {};
      },
      [&](Reader& rd) -> Result<void> {
        auto s = rd.read_string();
        if (!s) return std::unexpected(s.error());
        p.second = std::move(*s);
        return {};
      });
  if (!res) return std::unexpected(res.error());
  return p;
}

Result<BytesPair> read_byte_array_pair(Reader& r) {
  BytesPair p;
  auto res = read_tuple(
      r, "a tuple of size 2",
      [&](Reader& rd) -> Result<void> {
        auto b = read_bytes(rd);
        if (!b) return std::unexpected(b.error());
        p.first = std::move(*b);
        return {};
      },
      [&](Reader& rd) -> Result<void> {
        auto b = read_bytes(rd);
        if (!b) return std::unexpected(b.error());
        p.second = std::move(*b);
        return {};
      });
  if (!res) return std::unexpected(res.error());
  return p;
}

namespace {
// The entries of a string map after its "{", with the writer's plain entries
// taken on their fast path when `plain`.
Result<void> read_string_entries(Reader& r, StringMap& out, bool plain) {
  const auto hint = r.map_hint();
  out.reserve(hint.entries, hint.bytes);
  bool first = true;
  std::string_view key, value;
  while (true) {
    if (plain && r.plain_string_entry(first, key, value)) {
      first = false;
      out.insert_or_assign(key, value);
      continue;
    }
    auto more = r.next_key(first, key);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    // The key may live where the reader decodes the value's escapes.
    const std::string k(key);
    auto v = r.read_string();
    if (!v) return std::unexpected(v.error());
    out.insert_or_assign(k, *v);
  }
}
}  // namespace

Result<StringMap> read_string_map(Reader& r) {
  if (auto b = r.begin_object("a map"); !b) return std::unexpected(b.error());
  StringMap m;
  if (auto e = read_string_entries(r, m, false); !e) return std::unexpected(e.error());
  return m;
}

Result<void> read_json(Reader& r, StringMap& out) {
  if (auto b = r.begin_object("a map"); !b) return b;
  out.clear();
  return read_string_entries(r, out, true);
}

Result<StringBoolMap> read_string_bool_map(Reader& r) {
  if (auto b = r.begin_object("a map"); !b) return std::unexpected(b.error());
  StringBoolMap m;
  m.reserve(r.map_entries_hint(MAX_MAP_RESERVE));
  bool first = true;
  std::string_view key;
  while (true) {
    auto more = r.next_key(first, key);
    if (!more) return std::unexpected(more.error());
    if (!*more) return m;
    std::string k(key);
    auto v = r.read_bool();
    if (!v) return std::unexpected(v.error());
    m.insert_or_assign(std::move(k), *v);
  }
}

Result<bool> read_result_identifier(Reader& r, std::string_view key) {
  if (key == "Ok") return true;
  if (key == "Err") return false;
  return std::unexpected(r.unknown_variant(key, "`Ok` or `Err`"));
}

Result<BytesResult> read_bytes_result(Reader& r) {
  const int c = r.peek();
  if (c == '"') return std::unexpected(r.invalid_type_here("enum Result"));
  if (c != '{') return std::unexpected(r.error(c < 0 ? "EOF while parsing a value" : "expected value"));
  if (auto e = r.enter('}'); !e) return std::unexpected(e.error());
  r.advance(1);
  bool first = true;
  std::string_view key;
  auto more = r.next_key(first, key);
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::unexpected(r.invalid_value("empty map", "map with a single key"));
  auto ok = read_result_identifier(r, key);
  if (!ok) return std::unexpected(ok.error());
  BytesResult out;
  if (*ok) {
    auto b = read_bytes(r);
    if (!b) return std::unexpected(b.error());
    out = std::move(*b);
  } else {
    auto s = r.read_string();
    if (!s) return std::unexpected(s.error());
    out = std::unexpected(std::move(*s));
  }
  if (r.peek() != '}') return std::unexpected(r.error(r.peek() < 0 ? "EOF while parsing an object" : "expected value"));
  r.advance(1);
  r.leave();
  return out;
}

Result<std::optional<std::string>> next_string_element(Reader& r, bool& first) {
  auto more = r.next_element(first);
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<std::string>{};
  auto s = r.read_string();
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>{std::move(*s)};
}

Result<std::optional<std::int64_t>> next_i64_element(Reader& r, bool& first) {
  auto more = r.next_element(first);
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<std::int64_t>{};
  auto v = r.read_i64();
  if (!v) return std::unexpected(v.error());
  return std::optional<std::int64_t>{*v};
}

Result<std::optional<std::uint8_t>> next_byte_element(Reader& r, bool& first) {
  auto more = r.next_element(first);
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<std::uint8_t>{};
  auto v = r.read_u8();
  if (!v) return std::unexpected(v.error());
  return std::optional<std::uint8_t>{*v};
}

}  // namespace libkelvoran::ipc::json

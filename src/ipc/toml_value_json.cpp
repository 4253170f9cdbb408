#include "ipc/toml_value_json.h"

#include <algorithm>
#include <variant>
#include <vector>

namespace libkelvoran::ipc::json {

using zqp_common::config::TomlArray;
using zqp_common::config::TomlEntry;
using zqp_common::config::TomlTable;

namespace {

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return days[month - 1];
}

// The value is a date-time in the model: a table whose only member is the
// marker key with a string.
const std::string* datetime_text(const TomlTable& t) {
  if (t.entries.size() != 1 || t.entries[0].key != TOML_DATETIME_KEY) return nullptr;
  return std::get_if<std::string>(&t.entries[0].value.value);
}

bool has_marker(const TomlTable& t) {
  return std::any_of(t.entries.begin(), t.entries.end(), [](const TomlEntry& e) { return e.key == TOML_DATETIME_KEY; });
}

// A table of the model that is a TOML table (a date-time is not).
bool is_table(const TomlValue& v) {
  const auto* t = std::get_if<TomlTable>(&v.value);
  return t && !datetime_text(*t);
}
bool is_array_of_tables(const TomlValue& v) {
  const auto* a = std::get_if<TomlArray>(&v.value);
  return a && std::any_of(a->begin(), a->end(), is_table);
}

}  // namespace

std::optional<std::string> normalize_toml_datetime(std::string_view s) {
  std::string out;
  std::size_t p = 0;
  bool has_date = false;
  int y, mo, d, h, mi, sec;
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
    if (!digits(s, 0, 4, y) || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d)) return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo)) return std::nullopt;
    out.append(s.substr(0, 10));
    p = 10;
    has_date = true;
    if (p == s.size()) return out;
    if (s[p] != 'T' && s[p] != 't' && s[p] != ' ') return std::nullopt;
    ++p;
    out.push_back('T');
  }
  if (!digits(s, p, 2, h) || p + 2 >= s.size() || s[p + 2] != ':' || !digits(s, p + 3, 2, mi) ||
      p + 5 >= s.size() || s[p + 5] != ':' || !digits(s, p + 6, 2, sec))
    return std::nullopt;
  if (h > 23 || mi > 59 || sec > 60) return std::nullopt;
  out.append(s.substr(p, 8));
  p += 8;
  if (p < s.size() && s[p] == '.') {
    ++p;
    const std::size_t start = p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    if (p == start) return std::nullopt;
    std::string frac(s.substr(start, std::min<std::size_t>(p - start, 9)));
    frac.resize(9, '0');
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    if (!frac.empty()) {
      out.push_back('.');
      out += frac;
    }
  }
  if (p == s.size()) return out;
  if (!has_date) return std::nullopt;
  if (s[p] == 'Z' || s[p] == 'z') {
    if (p + 1 != s.size()) return std::nullopt;
    out.push_back('Z');
    return out;
  }
  int oh, om;
  if ((s[p] != '+' && s[p] != '-') || p + 6 != s.size() || !digits(s, p + 1, 2, oh) || s[p + 3] != ':' ||
      !digits(s, p + 4, 2, om) || oh > 23 || om > 59)
    return std::nullopt;
  out.append(s.substr(p, 6));
  return out;
}

void write_toml_value(Writer& w, const TomlValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          w.string(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          w.i64(v);
        } else if constexpr (std::is_same_v<T, double>) {
          w.f64(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          w.boolean(v);
        } else if constexpr (std::is_same_v<T, TomlArray>) {
          w.begin_array();
          for (const auto& e : v) {
            w.element();
            write_toml_value(w, e);
          }
          w.end_array();
        } else {
          if (has_marker(v)) {
            const std::string* text = datetime_text(v);
            if (!text || !normalize_toml_datetime(*text)) {
              w.fail("a TOML table with the date-time marker key that is no date-time cannot be written");
            } else {
              w.begin_object();
              w.key(TOML_DATETIME_KEY);
              w.string(*normalize_toml_datetime(*text));
              w.end_object();
              return;
            }
          }
          std::vector<const TomlEntry*> order;
          order.reserve(v.entries.size());
          for (const auto& e : v.entries) order.push_back(&e);
          std::stable_sort(order.begin(), order.end(),
                           [](const TomlEntry* a, const TomlEntry* b) { return a->key < b->key; });
          w.begin_object();
          for (int pass = 0; pass < 3; ++pass) {
            for (const TomlEntry* e : order) {
              const int kind = is_table(e->value) ? 2 : is_array_of_tables(e->value) ? 1 : 0;
              if (kind != pass) continue;
              w.key(e->key);
              write_toml_value(w, e->value);
            }
          }
          w.end_object();
        }
      },
      value.value);
}

Result<TomlValue> read_toml_value(Reader& r) {
  const int c = r.peek();
  switch (c) {
    case '"': {
      auto s = r.read_string();
      if (!s) return std::unexpected(s.error());
      return TomlValue(std::move(*s));
    }
    case 't':
    case 'f': {
      auto b = r.read_bool();
      if (!b) return std::unexpected(b.error());
      return TomlValue(*b);
    }
    case 'n':
      return std::unexpected(r.invalid_type_here("any valid TOML value"));
    case '[': {
      if (auto b = r.begin_array("any valid TOML value"); !b) return std::unexpected(b.error());
      TomlArray items;
      bool first = true;
      while (true) {
        auto more = r.next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto v = read_toml_value(r);
        if (!v) return std::unexpected(v.error());
        items.push_back(std::move(*v));
      }
      return TomlValue(std::move(items));
    }
    case '{': {
      if (auto b = r.begin_object("any valid TOML value"); !b) return std::unexpected(b.error());
      TomlTable table;
      bool first = true;
      std::string_view key;
      while (true) {
        const bool was_first = first;
        auto more = r.next_key(first, key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (was_first && key == TOML_DATETIME_KEY) {
          if (r.peek() != '"') return std::unexpected(r.invalid_type_here("string containing a datetime"));
          auto text = r.read_string();
          if (!text) return std::unexpected(text.error());
          auto dt = normalize_toml_datetime(*text);
          if (!dt) return std::unexpected(r.error("failed to parse datetime"));
          const int n = r.peek();
          if (n != '}') {
            if (n == ',') {
              r.advance(1);
              return std::unexpected(r.error("trailing comma"));
            }
            return std::unexpected(r.error(n < 0 ? "EOF while parsing an object" : "trailing characters"));
          }
          r.advance(1);
          r.leave();
          TomlTable t;
          t.add(std::string(TOML_DATETIME_KEY), TomlValue(std::move(*dt)));
          return TomlValue(std::move(t));
        }
        // Behind other members the marker key would make a table that can
        // never be written back (every later reply holding it would fail).
        if (key == TOML_DATETIME_KEY)
          return std::unexpected(r.error("the date-time marker key must be the only member of its object"));
        std::string k(key);
        auto at = std::lower_bound(table.entries.begin(), table.entries.end(), k,
                                   [](const TomlEntry& e, const std::string& x) { return e.key < x; });
        if (at != table.entries.end() && at->key == k)
          return std::unexpected(r.error(fmt::format("duplicate key: `{}`", k)));
        auto v = read_toml_value(r);
        if (!v) return std::unexpected(v.error());
        // Members stay in ascending key order; `at` is still valid, since
        // only other tables changed while the value was read.
        table.entries.insert(at, TomlEntry{std::move(k), std::move(*v)});
      }
      return TomlValue(std::move(table));
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        auto n = r.read_number("any valid TOML value");
        if (!n) return std::unexpected(n.error());
        switch (n->kind) {
          case Number::Kind::Unsigned:
            if (n->u > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(r.error("u64 value was too large"));
            return TomlValue(static_cast<std::int64_t>(n->u));
          case Number::Kind::Negative: return TomlValue(n->i);
          case Number::Kind::Float: return TomlValue(n->f);
        }
      }
      return std::unexpected(r.error(c < 0 ? "EOF while parsing a value" : "expected value"));
  }
}

Result<std::optional<TomlValue>> read_optional_toml_value(Reader& r) {
  if (r.peek() == 'n') {
    if (auto n = r.read_null(); !n) return std::unexpected(n.error());
    return std::optional<TomlValue>{};
  }
  auto v = read_toml_value(r);
  if (!v) return std::unexpected(v.error());
  return std::optional<TomlValue>{std::move(*v)};
}

}  // namespace libkelvoran::ipc::json

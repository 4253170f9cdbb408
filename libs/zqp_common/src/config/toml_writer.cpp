#include "config/toml_writer.h"

#include <cmath>

#include <fmt/format.h>

#include "text.h"

namespace zqp_common::config {

TomlTable& TomlTable::add(std::string key, TomlValue value) {
  entries.push_back(TomlEntry{std::move(key), std::move(value)});
  return *this;
}

namespace {

bool is_bare(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string escaped(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{:04X}", c);
        else
          out.push_back(ch);
    }
  }
  out += '"';
  return out;
}

std::string format_float(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

using Result = std::expected<std::string, std::string>;

Result checked_key(std::string_view key) {
  if (!text::is_valid_utf8(key)) return std::unexpected("key is not UTF-8");
  return toml_key(key);
}

Result inline_value(const TomlValue& v);

Result inline_table(const TomlTable& t) {
  if (t.empty()) return std::string("{}");
  std::string out = "{ ";
  bool first = true;
  for (const auto& e : t.entries) {
    auto k = checked_key(e.key);
    if (!k) return k;
    auto val = inline_value(e.value);
    if (!val) return val;
    if (!first) out += ", ";
    first = false;
    out += *k + " = " + *val;
  }
  return out + " }";
}

Result inline_value(const TomlValue& v) {
  struct Visitor {
    Result operator()(const std::string& s) const { return toml_string(s); }
    Result operator()(int64_t i) const { return std::to_string(i); }
    Result operator()(double d) const { return format_float(d); }
    Result operator()(bool b) const { return std::string(b ? "true" : "false"); }
    Result operator()(const TomlArray& a) const {
      std::string out = "[";
      for (size_t i = 0; i < a.size(); ++i) {
        auto item = inline_value(a[i]);
        if (!item) return item;
        if (i) out += ", ";
        out += *item;
      }
      return out + "]";
    }
    Result operator()(const TomlTable& t) const { return inline_table(t); }
  };
  return std::visit(Visitor{}, v.value);
}

// Plain values of the table, then each sub-table under its own header.
std::expected<void, std::string> write_table(const TomlTable& t, const std::string& path, std::string& out) {
  for (const auto& e : t.entries) {
    if (std::holds_alternative<TomlTable>(e.value.value)) continue;
    auto k = checked_key(e.key);
    if (!k) return std::unexpected(k.error());
    auto val = inline_value(e.value);
    if (!val) return std::unexpected(val.error());
    out += *k + " = " + *val + "\n";
  }
  for (const auto& e : t.entries) {
    const auto* sub = std::get_if<TomlTable>(&e.value.value);
    if (!sub) continue;
    auto k = checked_key(e.key);
    if (!k) return std::unexpected(k.error());
    const std::string sub_path = path.empty() ? *k : path + "." + *k;
    if (!out.empty()) out += "\n";
    out += "[" + sub_path + "]\n";
    if (auto r = write_table(*sub, sub_path, out); !r) return r;
  }
  return {};
}

}  // namespace

std::string toml_key(std::string_view key) { return is_bare(key) ? std::string(key) : escaped(key); }

Result toml_string(std::string_view s) {
  if (!text::is_valid_utf8(s)) return std::unexpected("string is not UTF-8");
  return escaped(s);
}

Result to_toml(const TomlTable& root) {
  std::string out;
  if (auto r = write_table(root, "", out); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace zqp_common::config

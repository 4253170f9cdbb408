// TOML output with a fixed key order. Records list their fields in their own
// order; the writer puts plain values first and sub-tables after them, quotes
// keys that are not bare and escapes every string (option keys and values
// come from other processes).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zqp_common::config {

struct TomlValue;
struct TomlEntry;
using TomlArray = std::vector<TomlValue>;

struct TomlTable {
  std::vector<TomlEntry> entries;

  TomlTable& add(std::string key, TomlValue value);
  bool empty() const;
};

struct TomlValue {
  std::variant<std::string, int64_t, double, bool, TomlArray, TomlTable> value;

  // Defined below, once every type of the tree is complete.
  TomlValue(std::string s);
  TomlValue(std::string_view s);
  TomlValue(const char* s);
  TomlValue(int64_t i);
  TomlValue(int32_t i);
  TomlValue(uint32_t i);
  TomlValue(double d);
  TomlValue(bool b);
  TomlValue(TomlArray a);
  TomlValue(TomlTable t);
};

struct TomlEntry {
  std::string key;
  TomlValue value;
};

inline bool TomlTable::empty() const { return entries.empty(); }
inline TomlValue::TomlValue(std::string s) : value(std::move(s)) {}
inline TomlValue::TomlValue(std::string_view s) : value(std::string(s)) {}
inline TomlValue::TomlValue(const char* s) : value(std::string(s)) {}
inline TomlValue::TomlValue(int64_t i) : value(i) {}
inline TomlValue::TomlValue(int32_t i) : value(static_cast<int64_t>(i)) {}
inline TomlValue::TomlValue(uint32_t i) : value(static_cast<int64_t>(i)) {}
inline TomlValue::TomlValue(double d) : value(d) {}
inline TomlValue::TomlValue(bool b) : value(b) {}
inline TomlValue::TomlValue(TomlArray a) : value(std::move(a)) {}
inline TomlValue::TomlValue(TomlTable t) : value(std::move(t)) {}

// A key as written: bare when it only holds A-Z a-z 0-9 _ -, else quoted.
std::string toml_key(std::string_view key);
// A basic string with escapes; fails on text that is not UTF-8.
std::expected<std::string, std::string> toml_string(std::string_view s);

// The whole document; fails when a string or key is not UTF-8.
std::expected<std::string, std::string> to_toml(const TomlTable& root);

}  // namespace zqp_common::config

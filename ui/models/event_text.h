// The values of a session event by key: texts as they are, other JSON as
// written, the default when the key is missing or null.
#pragma once

#include <string>

#include <QString>
#include <nlohmann/json.hpp>

namespace ui::event {

// One value: a text as it is, other JSON as written.
inline std::string valueText(const nlohmann::ordered_json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

inline std::string text(const nlohmann::ordered_json& evt, const char* key, const std::string& def = "") {
  auto it = evt.find(key);
  if (it == evt.end() || it->is_null()) return def;
  return valueText(*it);
}

inline QString qtext(const nlohmann::ordered_json& evt, const char* key, const std::string& def = "") {
  return QString::fromStdString(text(evt, key, def));
}

}  // namespace ui::event

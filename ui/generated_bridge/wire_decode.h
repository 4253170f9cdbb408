// Result decoders: each takes the value of a success and returns the call's
// result type, or throws WireFormatError for a value of another type.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "generated_bridge/event_to_ui.h"
#include "generated_bridge/wire_value.h"

namespace ui::bridge {

using Unit = std::monostate;

inline Unit wire2api_unit(const WireValue&) { return {}; }
inline bool wire2api_bool(const WireValue& v) { return v.asBool(); }
inline int64_t wire2api_i32(const WireValue& v) { return v.asInt(); }
inline int64_t wire2api_i64(const WireValue& v) { return v.asInt(); }
inline int64_t wire2api_usize(const WireValue& v) { return v.asInt(); }
inline double wire2api_f64(const WireValue& v) { return v.asDouble(); }
inline std::string wire2api_String(const WireValue& v) { return v.asString(); }
inline std::optional<std::string> wire2api_opt_String(const WireValue& v) {
  if (v.isNull()) return std::nullopt;
  return v.asString();
}
inline std::vector<std::string> wire2api_StringList(const WireValue& v) {
  std::vector<std::string> out;
  for (const auto& e : v.asList()) out.push_back(e.asString());
  return out;
}
inline std::optional<bool> wire2api_opt_box_autoadd_bool(const WireValue& v) {
  if (v.isNull()) return std::nullopt;
  return v.asBool();
}
inline std::optional<int64_t> wire2api_opt_box_autoadd_i32(const WireValue& v) {
  if (v.isNull()) return std::nullopt;
  return v.asInt();
}
inline std::optional<std::vector<int32_t>> wire2api_opt_int_32_list(const WireValue& v) {
  if (v.isNull()) return std::nullopt;
  return v.asTypedData().int32s();
}

}  // namespace ui::bridge

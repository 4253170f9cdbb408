#include "base/connect_status.h"

#include <cstdint>

#include <nlohmann/json.hpp>

namespace ui {

std::optional<ConnectStatus> parseConnectStatus(const std::string& text) {
  // Only an object can carry it: other text is not parsed (a failed parse builds its error text).
  const auto first = text.find_first_not_of(" \t\n\r");
  if (first == std::string::npos || text[first] != '{') return std::nullopt;
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto num = j.find("status_num");
  if (num == j.end() || !num->is_number_integer()) return std::nullopt;
  ConnectStatus out;
  const auto n = num->get<int64_t>();
  out.statusNum = static_cast<int>(n);
  out.status = n == 0 ? SvcStatus::connecting : n == 1 ? SvcStatus::ready : SvcStatus::notReady;
  if (auto v = j.find("video_conn_count"); v != j.end() && v->is_number_integer()) out.videoConnCount = v->get<int>();
  return out;
}

const std::optional<ConnectStatus>& ConnectStatusReader::read(const std::string& text) {
  if (_read && text == _text) return _status;
  _read = true;
  _text = text;
  _status = parseConnectStatus(text);
  return _status;
}

}  // namespace ui

#include "generated_bridge/input_messages.h"

#include <cmath>

#include <fmt/format.h>

namespace ui::bridge {

namespace {

std::string integer(double value) { return std::to_string(static_cast<long long>(std::trunc(value))); }

int wheelStep(double delta) {
  const auto whole = std::trunc(delta);
  return whole > 0 ? -1 : whole < 0 ? 1 : 0;
}

}  // namespace

std::string_view mouseButtonName(int buttons) {
  switch (buttons) {
    case 1: return "left";
    case 2: return "right";
    case 4: return "wheel";
    case 8: return "back";
    case 16: return "forward";
    default: return "";
  }
}

MouseMessage& MouseMessage::add(std::string key, std::string value) {
  _members.emplace_back(std::move(key), std::move(value));
  return *this;
}

MouseMessage MouseMessage::pointer(std::string_view type, int buttons, double x, double y) {
  MouseMessage m;
  const bool isMove = type.empty();
  m.add("buttons", std::string(mouseButtonName(buttons))).add("type", std::string(type));
  m.add("x", isMove ? integer(x) : "0").add("y", isMove ? integer(y) : "0");
  return m;
}

MouseMessage MouseMessage::button(std::string_view type, int buttons) {
  MouseMessage m;
  m.add("type", std::string(type)).add("buttons", std::string(mouseButtonName(buttons)));
  return m;
}

MouseMessage MouseMessage::move(double x, double y) {
  MouseMessage m;
  m.add("x", integer(x)).add("y", integer(y));
  return m;
}

MouseMessage MouseMessage::touchScroll(std::string_view peerId, int y) {
  MouseMessage m;
  m.add("id", std::string(peerId)).add("type", "wheel").add("y", std::to_string(y));
  return m;
}

MouseMessage MouseMessage::relativeMove(int dx, int dy) {
  MouseMessage m;
  m.add("type", "move_relative").add("x", std::to_string(dx)).add("y", std::to_string(dy));
  return m;
}

MouseMessage MouseMessage::relativeModeOn() {
  MouseMessage m;
  m.add("relative_mouse_mode", "1").add("type", "move_relative").add("x", "0").add("y", "0");
  return m;
}

MouseMessage MouseMessage::relativeModeOff() {
  MouseMessage m;
  m.add("relative_mouse_mode", "0");
  return m;
}

MouseMessage& MouseMessage::modify(const InputModifiers& modifiers) {
  if (modifiers.ctrl) add("ctrl", "true");
  if (modifiers.shift) add("shift", "true");
  if (modifiers.alt) add("alt", "true");
  if (modifiers.command) add("command", "true");
  return *this;
}

std::string MouseMessage::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [key, value] : _members) j[key] = value;
  return j.dump();
}

std::string MouseMessage::wheel(double dx, double dy) {
  const bool vertical = std::abs(dy) >= std::abs(dx);
  const int x = vertical ? 0 : wheelStep(dx);
  const int y = vertical ? wheelStep(dy) : 0;
  return fmt::format(R"({{"type": "wheel", "x": "{}", "y": "{}"}})", x, y);
}

std::optional<std::string> MouseMessage::trackpad(int dx, int dy) {
  if (dx == 0 && dy == 0) return std::nullopt;
  return fmt::format(R"({{"type": "trackpad", "x": "{}", "y": "{}"}})", dx, dy);
}

PointerEventToCore PointerEventToCore::scale(int value) { return {"touch", "scale", value}; }
PointerEventToCore PointerEventToCore::panStart(int x, int y) {
  return {"touch", "pan_start", nlohmann::ordered_json{{"x", x}, {"y", y}}};
}
PointerEventToCore PointerEventToCore::panUpdate(int dx, int dy) {
  return {"touch", "pan_update", nlohmann::ordered_json{{"x", dx}, {"y", dy}}};
}
PointerEventToCore PointerEventToCore::panEnd(int x, int y) {
  return {"touch", "pan_end", nlohmann::ordered_json{{"x", x}, {"y", y}}};
}

nlohmann::ordered_json PointerEventToCore::toJson(const InputModifiers& modifiers) const {
  nlohmann::ordered_json j{{"k", k}, {"v", nlohmann::ordered_json{{"t", t}, {"v", v}}}};
  if (t != "scale") {
    if (modifiers.ctrl) j["ctrl"] = "true";
    if (modifiers.shift) j["shift"] = "true";
    if (modifiers.alt) j["alt"] = "true";
    if (modifiers.command) j["command"] = "true";
  }
  return j;
}

std::optional<int> PinchScale::update(double scale) {
  const auto change = static_cast<int>(std::trunc((scale - _last) * 1000));
  _last = scale;
  if (change == 0) return std::nullopt;
  return change;
}

int PinchScale::end() {
  _last = 1.0;
  return 0;
}

}  // namespace ui::bridge

#include "generated_bridge/event_to_ui.h"

#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace ui::bridge {

namespace {

std::vector<uint8_t> bytesOf(const WireValue& v) {
  const auto& t = v.asTypedData();
  if (t.elementKind() != WireTypedData_Uint8)
    throw WireFormatError(fmt::format("expected Uint8List, got typed data of element kind {}", t.elementKind()));
  return t.bytes();
}

void mix(size_t& h, size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }

}  // namespace

std::string EventToUI::toString() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Event>) {
          return fmt::format("EventToUI.event(field0: {})", v.field0);
        } else if constexpr (std::is_same_v<T, Rgba>) {
          return fmt::format("EventToUI.rgba(field0: {})", v.field0);
        } else if constexpr (std::is_same_v<T, Texture>) {
          return fmt::format("EventToUI.texture(field0: {}, field1: {})", v.field0, v.field1);
        } else {
          return fmt::format("EventToUI.cursor(id: {}, hotx: {}, hoty: {}, width: {}, height: {}, colors: [{}])", v.id,
                             v.hotx, v.hoty, v.width, v.height, fmt::join(v.colors, ", "));
        }
      },
      _v);
}

size_t EventToUI::hash() const {
  size_t h = _v.index();
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Event>) {
          mix(h, std::hash<std::string>{}(v.field0));
        } else if constexpr (std::is_same_v<T, Rgba>) {
          mix(h, std::hash<int64_t>{}(v.field0));
        } else if constexpr (std::is_same_v<T, Texture>) {
          mix(h, std::hash<int64_t>{}(v.field0));
          mix(h, v.field1);
        } else {
          mix(h, std::hash<std::string>{}(v.id));
          for (int64_t n : {v.hotx, v.hoty, v.width, v.height}) mix(h, std::hash<int64_t>{}(n));
          for (uint8_t b : v.colors) mix(h, b);
        }
      },
      _v);
  return h;
}

EventToUI wire2api_event_to_ui(const WireValue& raw) {
  switch (raw.at(0).asInt()) {
    case 0:
      return EventToUI(EventToUI::Event{raw.at(1).asString()});
    case 1:
      return EventToUI(EventToUI::Rgba{raw.at(1).asInt()});
    case 2:
      return EventToUI(EventToUI::Texture{raw.at(1).asInt(), raw.at(2).asBool()});
    case 3:
      return EventToUI(EventToUI::Cursor{raw.at(1).asString(), raw.at(2).asInt(), raw.at(3).asInt(),
                                         raw.at(4).asInt(), raw.at(5).asInt(), bytesOf(raw.at(6))});
    default:
      throw WireFormatError("unreachable");
  }
}

CursorShape wire2api_cursor_shape(const WireValue& raw) {
  const auto& arr = raw.asList();
  if (arr.size() != 5) throw WireFormatError(fmt::format("unexpected arr length: expect 5 but see {}", arr.size()));
  return CursorShape{arr[0].asInt(), arr[1].asInt(), arr[2].asInt(), arr[3].asInt(), bytesOf(arr[4])};
}

std::optional<CursorShape> wire2api_opt_box_autoadd_cursor_shape(const WireValue& raw) {
  if (raw.isNull()) return std::nullopt;
  return wire2api_cursor_shape(raw);
}

}  // namespace ui::bridge

#include "models/window_coords.h"

#include "models/cursor_model.h"

namespace ui {

namespace {

using Json = nlohmann::ordered_json;

// Only a JSON double reads as a number: an integer, a text or none fails the record.
double number(const Json& o, const char* key) {
  const Json& v = o.at(key);
  if (!v.is_number_float()) throw std::invalid_argument(std::string("\"") + key + "\" is not a double");
  return v.get<double>();
}

}  // namespace

CanvasCoords CanvasCoords::fromCanvasModel(const CanvasModel& m) {
  return CanvasCoords{m.x, m.y, m.scale, m.scrollX, m.scrollY, m.scrollStyle, m.size};
}

Json CanvasCoords::toJson() const {
  return Json{{"x", x},
              {"y", y},
              {"scale", scale},
              {"scrollX", scrollX},
              {"scrollY", scrollY},
              {"scrollStyle", scrollStyleName(scrollStyle).toStdString()},
              {"size", Json{{"w", size.width()}, {"h", size.height()}}}};
}

CanvasCoords CanvasCoords::fromJson(const Json& o) {
  CanvasCoords c;
  c.x = number(o, "x");
  c.y = number(o, "y");
  c.scale = number(o, "scale");
  c.scrollX = number(o, "scrollX");
  c.scrollY = number(o, "scrollY");
  try {
    c.scrollStyle = scrollStyleFromString(QString::fromStdString(o.at("scrollStyle").get<std::string>()));
  } catch (const std::invalid_argument&) {
    c.scrollStyle = ScrollStyle::scrollauto;
  }
  const Json& size = o.at("size");
  c.size = QSizeF(number(size, "w"), number(size, "h"));
  return c;
}

CursorCoords CursorCoords::fromCursorModel(const CursorModel& m) { return CursorCoords{m.offset()}; }

Json CursorCoords::toJson() const { return Json{{"offset_x", offset.x()}, {"offset_y", offset.y()}}; }

CursorCoords CursorCoords::fromJson(const Json& o) {
  return CursorCoords{QPointF(number(o, "offset_x"), number(o, "offset_y"))};
}

Json RemoteWindowCoords::rectToJson(const QRectF& r) {
  return Json{{"l", r.left()}, {"t", r.top()}, {"w", r.right() - r.left()}, {"h", r.bottom() - r.top()}};
}

QRectF RemoteWindowCoords::rectFromJson(const Json& o) {
  const double l = number(o, "l");
  const double t = number(o, "t");
  return QRectF(QPointF(l, t), QPointF(l + number(o, "w"), t + number(o, "h")));
}

Json RemoteWindowCoords::toJson() const {
  return Json{{"canvas", canvas.toJson()},
              {"cursor", cursor.toJson()},
              {"windowRect", rectToJson(windowRect)},
              {"remoteRect", rectToJson(remoteRect)}};
}

RemoteWindowCoords RemoteWindowCoords::fromJson(const Json& o) {
  RemoteWindowCoords c;
  c.windowRect = rectFromJson(o.at("windowRect"));
  c.canvas = CanvasCoords::fromJson(o.at("canvas"));
  c.cursor = CursorCoords::fromJson(o.at("cursor"));
  c.remoteRect = rectFromJson(o.at("remoteRect"));
  return c;
}

std::optional<RemoteWindowCoords> RemoteWindowCoords::fromText(const std::string& text) {
  try {
    return fromJson(Json::parse(text));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace ui

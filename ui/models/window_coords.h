// The geometry that remote-desktop windows exchange ("remote_window_coords"),
// so that a pointer leaving one window over another maps into the other's
// remote screen: a window's canvas, its cursor, its frame and its remote
// displays' rectangle. Every number is written as a double and read only
// as one: a record with an integer, a text or a missing value in its place
// does not read.
#pragma once

#include <optional>
#include <string>

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <nlohmann/json.hpp>

#include "models/canvas_model.h"

namespace ui {

class CursorModel;

struct CanvasCoords {
  double x = 0;
  double y = 0;
  double scale = 1;
  double scrollX = 0;
  double scrollY = 0;
  ScrollStyle scrollStyle = ScrollStyle::scrollauto;
  QSizeF size;

  static CanvasCoords fromCanvasModel(const CanvasModel& model);
  nlohmann::ordered_json toJson() const;
  // Throws nlohmann::json::exception (or std::invalid_argument) for a record that does not read.
  static CanvasCoords fromJson(const nlohmann::ordered_json& o);
};

struct CursorCoords {
  QPointF offset;
  static CursorCoords fromCursorModel(const CursorModel& model);
  nlohmann::ordered_json toJson() const;
  static CursorCoords fromJson(const nlohmann::ordered_json& o);
};

struct RemoteWindowCoords {
  QRectF windowRect;  // physical pixels, as the window manager reports it
  CanvasCoords canvas;
  CursorCoords cursor;
  QRectF remoteRect;  // remote pixels
  QPointF relativeOffset;  // to the receiving window's frame; not written

  nlohmann::ordered_json toJson() const;
  static RemoteWindowCoords fromJson(const nlohmann::ordered_json& o);
  // None when the text is not JSON or the record does not read.
  static std::optional<RemoteWindowCoords> fromText(const std::string& text);
  static nlohmann::ordered_json rectToJson(const QRectF& r);
  static QRectF rectFromJson(const nlohmann::ordered_json& o);
};

}  // namespace ui

#include "custom_cursors.h"

#include <cmath>

#include <QPixmap>

namespace stand_in {

ui::MethodResult CustomCursors::handle(QWidget* window, const QString& method, const QVariant& argument) {
  const QVariantMap args = argument.toMap();
  const QString name = args.value("name").toString();
  if (method == "createCustomCursor") {
    QPixmap pixmap;
    if (!pixmap.loadFromData(args.value("buffer").toByteArray(), "PNG"))
      return std::unexpected(QString("cursor %1 is not a PNG").arg(name));
    const int w = args.value("width").toInt();
    const int h = args.value("height").toInt();
    if (w > 0 && h > 0 && pixmap.size() != QSize(w, h)) pixmap = pixmap.scaled(w, h);
    const int hotX = static_cast<int>(std::lround(args.value("hotX").toDouble()));
    const int hotY = static_cast<int>(std::lround(args.value("hotY").toDouble()));
    _cursors[name] = QCursor(pixmap, hotX, hotY);
    return name;
  }
  if (method == "setCustomCursor") {
    auto it = _cursors.find(name);
    if (it == _cursors.end()) return std::unexpected(QString("no cursor %1").arg(name));
    if (window != nullptr)
      for (auto* w : window->findChildren<QWidget*>())
        if (w->property("qexaCustomCursorKey").toString() == name) w->setCursor(it->second);
    return QVariant();
  }
  if (method == "deleteCustomCursor") {
    _cursors.erase(name);
    return QVariant();
  }
  return std::unexpected(QString("unknown custom cursor call %1").arg(method));
}

std::optional<QCursor> CustomCursors::cursorOf(const QString& key) const {
  auto it = _cursors.find(key);
  if (it == _cursors.end()) return std::nullopt;
  return it->second;
}

}  // namespace stand_in

#include "common/widgets/overlay.h"

#include <algorithm>
#include <cmath>

#include <QLocale>
#include <QStringList>

namespace ui::common {

std::optional<double> parseDecimal(const QString& text) {
  const QString t = text.trimmed();
  qsizetype i = 0;
  const auto digits = [&] {
    const qsizetype from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i - from;
  };
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  qsizetype mantissa = digits();
  if (i < t.size() && t[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  bool ok = false;
  const double v = QLocale::c().toDouble(t, &ok);
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<QPointF> parseStoredPosition(const QString& text) {
  const QStringList parts = text.split(',');
  if (text.isEmpty() || parts.size() != 2) return std::nullopt;
  const auto x = parseDecimal(parts[0]);
  const auto y = parseDecimal(parts[1]);
  if (!x || !y) return std::nullopt;
  return QPointF(*x, *y);
}

QString storedPositionText(QPointF p) {
  auto one = [](double v) {
    // The shortest digits that read back to the same value, fixed notation.
    QString s = QString::number(v, 'f', QLocale::FloatingPointShortest);
    if (!s.contains('.')) s += ".0";
    return s;
  };
  return one(p.x()) + "," + one(p.y());
}

void DraggableKeyPosition::load(const LocalUiOptions& options) {
  _options = options;
  _position = options.get ? parseStoredPosition(options.get(_key)).value_or(kUnsetPosition) : kUnsetPosition;
}

void DraggableKeyPosition::update(QPointF p) {
  _position = p;
  _store.start(kPositionStoreMs, [this] {
    if (_options.set) _options.set(_key, storedPositionText(_position));
  });
}

void DraggableKeyPosition::tryAdjust(QSizeF window, double w, double h, double s) {
  double x = std::min(_position.x(), window.width() - w * s);
  double y = std::min(_position.y(), window.height() - kDesktopTabBarHeight - h * s);
  x = std::max(x, 0.0);
  y = std::max(y, 0.0);
  if (x != _position.x() || y != _position.y()) update({x, y});
}

QPointF dragStep(QPointF at, QPointF d, QSizeF window, double width, double height) {
  double x = at.x() + d.x();
  double y = at.y() + d.y();
  if (x + width > window.width())
    x = window.width() - width;
  else if (x < 0)
    x = 0;
  if (y + height > window.height())
    y = window.height() - height;
  else if (y < 0)
    y = 0;
  return {x, y};
}

}  // namespace ui::common

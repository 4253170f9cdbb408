// What a widget painted, read from its pixels: the colour it drew on its
// background and the contrast of two colours (as the web's guidelines
// count it: 4.5 for text, 3 for drawn signs).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <QColor>
#include <QImage>
#include <QWidget>

namespace painted {

// The pixel of an image farthest from the colour at its top-left corner.
inline QColor inkOf(const QImage& image) {
  const QColor back = image.pixelColor(0, 0);
  QColor ink = back;
  int far = -1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const int d = std::abs(c.red() - back.red()) + std::abs(c.green() - back.green()) + std::abs(c.blue() - back.blue());
      if (d > far) {
        far = d;
        ink = c;
      }
    }
  return ink;
}
inline QColor inkOf(QWidget* w) { return inkOf(w->grab().toImage()); }

inline double luminance(const QColor& c) {
  auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

inline double contrast(const QColor& a, const QColor& b) {
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

}  // namespace painted

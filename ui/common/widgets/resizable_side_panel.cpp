#include "common/widgets/resizable_side_panel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ui::common {

double sidePanelStartWidth(const QString& stored, double defaultWidth) {
  bool ok = false;
  double w = stored.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(w)) w = defaultWidth;
  return std::clamp(w, kSidePanelMin, kSidePanelMax);
}

double sidePanelMaxWidth(double rowWidth) {
  const double v = rowWidth - kSidePanelHandle;
  if (!std::isfinite(v)) return std::numeric_limits<double>::infinity();
  return std::max(0.0, std::max(v - 232, std::min(150.0, v - 120)));
}

double sidePanelDrag(double width, double maxWidth, double d) {
  return std::clamp(std::min(width, maxWidth) + d, kSidePanelMin, kSidePanelMax);
}

QString sidePanelStoredWidth(double width) { return QString::number(std::lround(width)); }

int clampTrackpadSpeed(double v) { return std::clamp(static_cast<int>(std::lround(v)), 10, 1000); }

}  // namespace ui::common

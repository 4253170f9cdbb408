#include "common/widgets/toolbar.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/object_registry.h"
#include "common/widgets/overlay.h"

namespace ui {

QString toolbarEdgeName(ToolbarEdge e) {
  switch (e) {
    case ToolbarEdge::top: return "top";
    case ToolbarEdge::right: return "right";
    case ToolbarEdge::bottom: return "bottom";
    case ToolbarEdge::left: return "left";
  }
  return "top";
}

ToolbarEdge toolbarEdgeFromName(const QString& name) {
  if (name == "right") return ToolbarEdge::right;
  if (name == "bottom") return ToolbarEdge::bottom;
  if (name == "left") return ToolbarEdge::left;
  return ToolbarEdge::top;
}

QPointF alignmentForEdge(ToolbarEdge e, double fraction) {
  const double a = 2 * fraction - 1;
  switch (e) {
    case ToolbarEdge::top: return {a, -1};
    case ToolbarEdge::right: return {1, a};
    case ToolbarEdge::bottom: return {a, 1};
    case ToolbarEdge::left: return {-1, a};
  }
  return {a, -1};
}

std::pair<double, double> fractionBoundsForEdge(ToolbarEdge e, double left, double right) {
  return isHorizontalEdge(e) ? std::pair{left, right} : std::pair{0.0, 1.0};
}

double boundFraction(double value, double lo, double hi) {
  if (value < lo) value = lo;
  if (value > hi) value = hi;
  return value;
}

QSizeF toolbarSizeForEdge(ToolbarEdge e, std::optional<QSizeF> measured) {
  const QSizeF base = measured ? *measured : (isHorizontalEdge(e) ? QSizeF(360, 40) : QSizeF(40, 360));
  const double along = std::max(base.width(), base.height());
  const double across = std::min(base.width(), base.height());
  return isHorizontalEdge(e) ? QSizeF(along, across) : QSizeF(across, along);
}

QPointF toolbarOffsetForEdge(ToolbarEdge e, QSizeF view, QSizeF toolbar, double fraction) {
  const double w = view.width() - toolbar.width();
  const double h = view.height() - toolbar.height();
  switch (e) {
    case ToolbarEdge::top: return {fraction * w, 0};
    case ToolbarEdge::right: return {w, fraction * h};
    case ToolbarEdge::bottom: return {fraction * w, h};
    case ToolbarEdge::left: return {0, fraction * h};
  }
  return {fraction * w, 0};
}

double fractionForAlignedDrag(double a, double grab, double lo, double viewLength, double hi, double toolbarLength) {
  const double free = viewLength - toolbarLength;
  if (free <= 0) return std::min(std::max(lo, 0.5), hi);
  return boundFraction((a - grab) / free, lo, hi);
}

double dragGrabOffsetForEdge(ToolbarEdge e, QSizeF toolbar, std::optional<double> grabAlongEdge) {
  const double length = isHorizontalEdge(e) ? toolbar.width() : toolbar.height();
  return std::min(std::max(grabAlongEdge.value_or(0), 0.0), length);
}

ToolbarEdge nearestToolbarEdge(QPointF p, QSizeF view, ToolbarEdge previewed, ToolbarEdge docked, bool multiEdge) {
  if (!multiEdge) return docked;
  ToolbarEdge best = docked;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (ToolbarEdge e : kToolbarEdges) {
    double d = 0;
    switch (e) {
      case ToolbarEdge::top: d = p.y(); break;
      case ToolbarEdge::right: d = view.width() - p.x(); break;
      case ToolbarEdge::bottom: d = view.height() - p.y(); break;
      case ToolbarEdge::left: d = p.x(); break;
    }
    if (e == previewed) d -= kEdgeHysteresis;
    if (d < bestDistance) {
      best = e;
      bestDistance = d;
    }
  }
  return best;
}

QString toolbarRawFraction(bool multiEdge, ToolbarEdge e, const QString& frac, const QString& dragX) {
  if (multiEdge) {
    if (!frac.isEmpty()) return frac;
    if (e != ToolbarEdge::top) return "0.5";
  }
  return dragX.isEmpty() ? QString("0.5") : dragX;
}

double storedFraction(const QString& text, double fallback) { return common::parseDecimal(text).value_or(fallback); }

QString decimalText(double v) {
  std::string s = fmt::format("{}", v);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return QString::fromStdString(s);
}

namespace {
using DockingCache = std::map<QString, ToolbarDockingOptions>;
constexpr const char* kDockingCacheTag = "toolbar-docking-options";

DockingCache& dockingCache(ObjectRegistry& registry) {
  auto cache = registry.tryFind<DockingCache>(kDockingCacheTag);
  if (!cache) cache = registry.put(kDockingCacheTag, std::make_shared<DockingCache>());
  return *cache;
}
}  // namespace

void cacheToolbarDockingOptions(ObjectRegistry& registry, const QString& sessionId, ToolbarDockingOptions options) {
  dockingCache(registry)[sessionId] = options;
}

std::optional<ToolbarDockingOptions> cachedToolbarDockingOptions(ObjectRegistry& registry, const QString& sessionId) {
  const auto& cache = dockingCache(registry);
  auto it = cache.find(sessionId);
  if (it == cache.end()) return std::nullopt;
  return it->second;
}

std::vector<ToolbarButton> toolbarButtons(const ToolbarButtonFacts& f) {
  const bool severalDisplays = f.privacyModeAllowsDisplaySwitch && f.displaysCount >= 2;
  std::vector<ToolbarButton> out{ToolbarButton::pin};
  if (severalDisplays && f.monitorSwitchOnMainToolbar) out.push_back(ToolbarButton::mainMonitorSwitch);
  out.push_back(ToolbarButton::mobileActions);
  if (severalDisplays) out.push_back(ToolbarButton::monitor);
  out.push_back(ToolbarButton::control);
  if (!f.hideDisplaySettings) out.push_back(ToolbarButton::display);
  if (f.remoteDesktop && !f.hideKeyboardSettings) out.push_back(ToolbarButton::keyboard);
  for (ToolbarButton b : {ToolbarButton::chat, ToolbarButton::voiceCall, ToolbarButton::record, ToolbarButton::close})
    out.push_back(b);
  return out;
}

bool allowDisplaySwitchInPrivacyMode(const QString& platform, const QString& implKey, bool version148OrLater) {
  if (platform == "Mac OS") return true;
  return platform == "Windows" &&
         (implKey == "privacy_mode_impl_mag" || implKey == "privacy_mode_impl_exclude_from_capture") &&
         version148OrLater;
}

}  // namespace ui

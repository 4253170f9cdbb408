#include "common/window_position.h"

#include <algorithm>

#include <QVariantMap>
#include <nlohmann/json.hpp>

namespace ui {

namespace {

using ordered_json = nlohmann::ordered_json;

ordered_json number(const std::optional<double>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }
ordered_json flag(const std::optional<bool>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

std::optional<double> readNumber(const ordered_json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_float()) throw std::runtime_error(std::string(key) + " is not a floating-point number");
  return it->get<double>();
}

std::optional<bool> readFlag(const ordered_json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) throw std::runtime_error(std::string(key) + " is not a bool");
  return it->get<bool>();
}

double dimension(const std::optional<double>& v, double fallback) {
  return v && *v >= 1 && *v <= kMaxWindowDimension ? *v : fallback;
}

}  // namespace

QString LastWindowPosition::toString() const {
  ordered_json j;
  j["width"] = number(width);
  j["height"] = number(height);
  j["offsetWidth"] = number(offsetWidth);
  j["offsetHeight"] = number(offsetHeight);
  j["isMaximized"] = flag(isMaximized);
  j["isFullscreen"] = flag(isFullscreen);
  return QString::fromStdString(j.dump());
}

std::optional<LastWindowPosition> LastWindowPosition::loadFromString(const QString& text,
                                                                     const std::function<void(const QString&)>& log) {
  if (text.isEmpty()) return std::nullopt;
  try {
    const auto j = ordered_json::parse(text.toStdString());
    if (!j.is_object()) throw std::runtime_error("not a JSON object");
    LastWindowPosition p;
    p.width = readNumber(j, "width");
    p.height = readNumber(j, "height");
    p.offsetWidth = readNumber(j, "offsetWidth");
    p.offsetHeight = readNumber(j, "offsetHeight");
    p.isMaximized = readFlag(j, "isMaximized");
    p.isFullscreen = readFlag(j, "isFullscreen");
    return p;
  } catch (const std::exception& e) {
    if (log) log(QString("Failed to load LastWindowPosition \"%1\" %2").arg(text, QString::fromUtf8(e.what())));
    return std::nullopt;
  }
}

QString windowFramePrefix(bool incomingOnly, bool outgoingOnly) {
  return QString("wm_") + (incomingOnly ? "incoming_" : outgoingOnly ? "outgoing_" : "");
}

QString windowFrameKey(WindowType kind, bool incomingOnly, bool outgoingOnly) {
  return windowFramePrefix(incomingOnly, outgoingOnly) + windowTypeName(kind);
}

RestorePlan planRestore(const LastWindowPosition& pos, const RestoreRequest& r) {
  RestorePlan plan;
  std::optional<double> x = pos.offsetWidth, y = pos.offsetHeight;
  if (r.kind == WindowType::RemoteDesktop || r.kind == WindowType::ViewCamera) {
    auto shift = [&](double by) {
      if (x) *x += by;
      if (y) *y += by;
    };
    if (!r.peerPositionFound && r.windowId) shift(double(*r.windowId) * kNewWindowOffset);
    if (r.display) shift(double(*r.display) * kNewWindowOffset);
  }
  plan.width = dimension(pos.width, kDefaultWindowWidth);
  plan.height = dimension(pos.height, kDefaultWindowHeight);
  if (x && y) {
    const double l = *x, t = *y, rr = l + plan.width, b = t + plan.height;
    bool keep = false;
    if (!r.screens.empty()) {
      for (const auto& s : r.screens) {
        const double h = std::min(rr, s.right()) - std::max(l, s.left());
        const double v = std::min(b, s.bottom()) - std::max(t, s.top());
        if (h >= kMinScreenOverlap && v >= kMinScreenOverlap) {
          keep = true;
          break;
        }
      }
    } else {
      keep = !(l + kMinScreenOverlap > kNoScreenBound || t + kMinScreenOverlap > kNoScreenBound ||
               rr - kMinScreenOverlap < 0 || t < 0);
    }
    if (keep) plan.offset = QPointF(l, t);
  }
  plan.maximized = pos.isMaximized.value_or(false);
  plan.fullscreen = pos.isFullscreen.value_or(false);
  return plan;
}

RestorePlan keepTitleBarOnScreen(RestorePlan plan, const std::vector<QRectF>& screens, double bar) {
  if (!plan.offset || screens.empty()) return plan;
  const QRectF frame(*plan.offset, QSizeF(plan.width, plan.height));
  const QRectF* screen = &screens.front();
  double most = -1;
  for (const auto& s : screens) {
    const QRectF shared = frame.intersected(s);
    const double area = shared.isEmpty() ? 0 : shared.width() * shared.height();
    if (area > most) {
      most = area;
      screen = &s;
    }
  }
  plan.width = std::min(plan.width, screen->width());
  plan.height = std::min(plan.height, screen->height());
  const double x = std::clamp(plan.offset->x(), screen->left(), screen->right() - plan.width);
  const double y = std::clamp(plan.offset->y(), screen->top(), screen->bottom() - std::min(bar, plan.height));
  plan.offset = QPointF(x, y);
  return plan;
}

std::optional<QRectF> parseScreenRect(const QVariant& value) {
  if (!value.isValid() || value.isNull() || value.typeId() != QMetaType::QVariantMap) return std::nullopt;
  const auto m = value.toMap();
  return QRectF(QPointF(m.value("l").toDouble(), m.value("t").toDouble()),
                QPointF(m.value("r").toDouble(), m.value("b").toDouble()));
}

}  // namespace ui

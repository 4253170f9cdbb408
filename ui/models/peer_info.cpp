#include "models/peer_info.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

QString textOf(const Json& v) {
  return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString::fromStdString(v.dump());
}

bool isTrue(const Json& map, const char* key) {
  auto it = map.find(key);
  return it != map.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool Display::isOriginalResolution() const {
  const double s = std::max(scale, 1.0);
  return width == static_cast<int>(std::lround(originalWidth * s)) &&
         height == static_cast<int>(std::lround(originalHeight * s));
}

bool PeerInfo::isWayland() const { return isTrue(platformAdditions, "is_wayland"); }

bool PeerInfo::isInstalled() const { return platform != "Windows" || isTrue(platformAdditions, "is_installed"); }

int PeerInfo::amyuniVirtualDisplayCount() const {
  auto it = platformAdditions.find("amyuni_virtual_displays");
  return it != platformAdditions.end() && it->is_number() ? it->get<int>() : 0;
}

bool PeerInfo::isAmyuniIdd() const { return platformAdditions.value("idd_impl", Json()) == "amyuni_idd"; }

std::vector<int> PeerInfo::kelvoranVirtualDisplays() const {
  std::vector<int> out;
  auto it = platformAdditions.find("kelvoran_virtual_displays");
  if (it == platformAdditions.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_number_integer()) out.push_back(v.get<int>());
  return out;
}

bool PeerInfo::isKelvoranIdd() const { return platformAdditions.value("idd_impl", Json()) == "kelvoran_idd"; }

bool PeerInfo::hasVirtualDisplayControl() const {
  return platform == "Windows" && isInstalled() && (isKelvoranIdd() || isAmyuniIdd());
}

std::vector<Display> PeerInfo::getCurDisplays() const {
  if (currentDisplay == -1) return displays;
  if (currentDisplay >= 0 && currentDisplay < static_cast<int>(displays.size())) return {displays[currentDisplay]};
  return {};
}

std::optional<Display> PeerInfo::tryGetDisplay() const {
  if (displays.empty()) return std::nullopt;
  if (currentDisplay >= 0 && currentDisplay < static_cast<int>(displays.size())) return displays[currentDisplay];
  return displays[0];
}

std::optional<Display> PeerInfo::tryGetDisplayIfNotAllDisplay(std::optional<int> display) const {
  const int index = display.value_or(currentDisplay);
  if (index == -1 || index < 0 || index >= static_cast<int>(displays.size())) return std::nullopt;
  return displays[index];
}

std::optional<QRectF> PeerInfo::getDisplayRect(int display) const {
  auto d = tryGetDisplayIfNotAllDisplay(display);
  if (!d) return std::nullopt;
  return QRectF(d->x, d->y, d->width, d->height);
}

double PeerInfo::scaleOfDisplay(int index) const {
  if (index < 0 || index >= static_cast<int>(displays.size())) return 1.0;
  return std::max(displays[index].scale, 1.0);
}

bool PeerInfo::cursorEmbedded() const {
  auto d = tryGetDisplay();
  return d && d->cursorEmbedded;
}

Display evtToDisplay(const Json& e, const std::function<void(const QString&)>& log) {
  Display d;
  if (e.contains("x")) d.x = e["x"].get<double>();
  if (e.contains("y")) d.y = e["y"].get<double>();
  if (e.contains("width")) d.width = e["width"].get<int>();
  if (e.contains("height")) d.height = e["height"].get<int>();
  d.cursorEmbedded = e.value("cursor_embedded", Json()) == 1;
  d.originalWidth = e.contains("original_width") ? e["original_width"].get<int>() : -1;
  d.originalHeight = e.contains("original_height") ? e["original_height"].get<int>() : -1;
  d.scale = 1.0;
  if (auto it = e.find("scaled_width"); it != e.end()) {
    const QString text = textOf(*it);
    bool ok = false;
    const int scaledWidth = text.toInt(&ok);
    if (ok && scaledWidth > 0 && d.width > 0) {
      d.scale = std::max(static_cast<double>(d.width) / scaledWidth, 1.0);
    } else if (log) {
      log(QString("Invalid scaled_width (%1) or width (%2), using default scale 1.0").arg(text).arg(d.width));
    }
  }
  return d;
}

std::vector<Display> displaysFromJson(const std::string& text, const std::function<void(const QString&)>& log) {
  const Json list = Json::parse(text);
  if (!list.is_array()) throw std::invalid_argument("the displays are not a list: " + text);
  std::vector<Display> out;
  out.reserve(list.size());
  for (const auto& entry : list) {
    if (!entry.is_object()) throw std::invalid_argument("a display is not an object: " + entry.dump());
    out.push_back(evtToDisplay(entry, log));
  }
  return out;
}

std::optional<std::vector<Resolution>> parseResolutions(const Json* value,
                                                        const std::function<void(const QString&)>& log) {
  try {
    if (value == nullptr) throw std::invalid_argument("no resolutions");
    if (!value->is_string()) throw std::invalid_argument("the resolutions are not a text");
    Json list = Json::parse(value->get<std::string>());
    if (list.is_object()) {
      if (!list.contains("resolutions")) throw std::invalid_argument("no \"resolutions\" in the object");
      list = list["resolutions"];
    }
    if (!list.is_array()) throw std::invalid_argument("the resolutions are not a list");
    std::vector<Resolution> out;
    for (const auto& r : list) {
      if (!r.is_object()) continue;
      const Json w = r.value("width", Json()), h = r.value("height", Json());
      if (!w.is_number_integer() || !h.is_number_integer()) continue;
      if (w.get<int64_t>() <= 0 || h.get<int64_t>() <= 0) continue;
      out.push_back({w.get<int>(), h.get<int>()});
    }
    std::sort(out.begin(), out.end(), [](const Resolution& a, const Resolution& b) {
      return a.width != b.width ? a.width > b.width : a.height > b.height;
    });
    return out;
  } catch (const std::exception& e) {
    if (log) log(QString("Failed to parse resolutions:") + e.what());
    return std::nullopt;
  }
}

}  // namespace ui

// What a session knows of its peer: version, names, platform, displays with
// their geometry and scale, the current display's resolutions, features and
// platform additions. Filled by the "peer_info", "sync_peer_info",
// "sync_platform_additions" and "switch_display" events (FfiModel).
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QRectF>
#include <QString>
#include <nlohmann/json.hpp>

#include "base/state_model.h"

namespace ui {

using Json = nlohmann::ordered_json;

struct Display {
  double x = 0;
  double y = 0;
  int width = 1080;
  int height = 720;
  bool cursorEmbedded = false;  // the peer draws its cursor into the video
  int originalWidth = -1;       // -1 unknown, 0 a virtual display
  int originalHeight = -1;
  double scale = 1;  // peer pixels per logical pixel

  // Original size and scale take no part.
  bool operator==(const Display& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height && cursorEmbedded == o.cursorEmbedded;
  }
  bool isOriginalResolution() const;
};

struct Resolution {
  int width = 0;
  int height = 0;
  bool operator==(const Resolution&) const = default;
  QString toString() const { return QString("Resolution(%1,%2)").arg(width).arg(height); }
};

struct Features {
  bool privacyMode = false;
};

class PeerInfo {
 public:
  QString version;
  QString username;
  QString hostname;
  QString platform;
  bool sasEnabled = false;
  bool isSupportMultiUiSession = false;
  int currentDisplay = 0;  // -1: all displays at once
  int primaryDisplay = -1;
  std::vector<Display> displays;  // by index; FfiModel notifies its changes
  Features features;
  std::vector<Resolution> resolutions;  // largest first
  Json platformAdditions = Json::object();
  Observable<int> displaysCount{0};
  Observable<bool> isSet{false};

  bool isWayland() const;
  bool isInstalled() const;
  int amyuniVirtualDisplayCount() const;
  bool isAmyuniIdd() const;
  std::vector<int> kelvoranVirtualDisplays() const;
  bool isKelvoranIdd() const;
  // A Windows peer, installed, with either virtual-display driver: the
  // one whose virtual displays the user can plug in and out.
  bool hasVirtualDisplayControl() const;

  std::vector<Display> getCurDisplays() const;
  std::optional<Display> tryGetDisplay() const;
  std::optional<Display> tryGetDisplayIfNotAllDisplay(std::optional<int> display = std::nullopt) const;
  std::optional<QRectF> getDisplayRect(int display) const;
  double scaleOfDisplay(int index) const;
  bool cursorEmbedded() const;
};

// One entry of a "displays" list (JSON numbers).
Display evtToDisplay(const Json& entry, const std::function<void(const QString&)>& log = {});
// A "displays" JSON text: a list of entries; throws when it is not one.
std::vector<Display> displaysFromJson(const std::string& text, const std::function<void(const QString&)>& log = {});
// The "resolutions" value: a JSON text of a list, or of an object holding
// one under "resolutions". Entries without positive integer sides are
// skipped; sorted by width then height, largest first. nullopt (logged)
// when the value is missing or not of that shape.
std::optional<std::vector<Resolution>> parseResolutions(const Json* value,
                                                        const std::function<void(const QString&)>& log = {});

// The request-elevation offer of a session.
class ElevationModel {
 public:
  bool portableServiceRunning = false;
  bool canElevate = false;
  void onPeerInfo(const PeerInfo& pi) {
    canElevate = pi.platform == "Windows" && !pi.sasEnabled;
    portableServiceRunning = false;
  }
  bool showRequestMenu() const { return canElevate && !portableServiceRunning; }
};

}  // namespace ui

// Saved window frames: LastWindowPosition (its stored JSON form), the option
// key of a window kind, and the pure rules of restoring a frame (offsets per
// window and display, size bounds, the on-screen check). WindowPositions in
// window_positions.h applies them to real windows.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QPointF>
#include <QRectF>
#include <QString>

#include "base/consts.h"

namespace ui {

struct LastWindowPosition {
  std::optional<double> width;
  std::optional<double> height;
  std::optional<double> offsetWidth;   // x of the top-left corner
  std::optional<double> offsetHeight;  // y of the top-left corner
  std::optional<bool> isMaximized;
  std::optional<bool> isFullscreen;

  // The stored JSON: every key, numbers with a fraction part, null when unknown.
  QString toString() const;
  // None for an empty text; a text that does not parse is logged and gives none.
  static std::optional<LastWindowPosition> loadFromString(const QString& text,
                                                          const std::function<void(const QString&)>& log = {});
  bool operator==(const LastWindowPosition&) const = default;
};

// "wm_" plus "incoming_" / "outgoing_" for one-way builds.
QString windowFramePrefix(bool incomingOnly, bool outgoingOnly);
QString windowFrameKey(WindowType kind, bool incomingOnly, bool outgoingOnly);

inline constexpr double kDefaultWindowWidth = 1280;
inline constexpr double kDefaultWindowHeight = 720;
inline constexpr double kMaxWindowDimension = 6480;
inline constexpr double kMinScreenOverlap = 10;
inline constexpr double kNoScreenBound = 3840;

struct RestoreRequest {
  WindowType kind = WindowType::Main;
  std::optional<int64_t> windowId;
  std::optional<int> display;
  bool peerPositionFound = false;  // the text came from the peer's own option
  std::vector<QRectF> screens;     // the local screens' visible areas
};

struct RestorePlan {
  double width = kDefaultWindowWidth;
  double height = kDefaultWindowHeight;
  std::optional<QPointF> offset;  // none: centre the window
  bool maximized = false;
  bool fullscreen = false;
};

RestorePlan planRestore(const LastWindowPosition& pos, const RestoreRequest& request);

// The height of a window's title bar: its tab bar.
inline constexpr double kTitleBarHeight = 28;

// A restored frame (one with an offset) whose title bar would leave the
// screen it overlaps most, shrunk to that screen's visible area where it is
// wider or taller and moved as far as it takes for the top `bar` pixels to
// lie on it whole (a frame that saved a larger screen keeps its tabs, "+"
// and drop-down in reach).
RestorePlan keepTitleBarOnScreen(RestorePlan plan, const std::vector<QRectF>& screens, double bar);

// The "screen_rect" {"l","t","r","b"} of a start map; none when absent.
std::optional<QRectF> parseScreenRect(const QVariant& value);

}  // namespace ui

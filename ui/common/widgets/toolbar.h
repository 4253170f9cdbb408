// The remote toolbar's rules without widgets: the dock edges and their
// stored names, the placement and drag geometry, the fraction read from
// the stored docking options, the docking cache of one engine, the
// toolbar's colours, the menu item records the toolbar menus are built
// from, and which buttons the toolbar holds.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QPointF>
#include <QRgb>
#include <QSizeF>
#include <QString>

namespace ui {

class ObjectRegistry;

enum class ToolbarEdge { top, right, bottom, left };
inline constexpr ToolbarEdge kToolbarEdges[] = {ToolbarEdge::top, ToolbarEdge::right, ToolbarEdge::bottom,
                                                ToolbarEdge::left};
// "top", "right", "bottom", "left"; any other stored text reads as top.
QString toolbarEdgeName(ToolbarEdge e);
ToolbarEdge toolbarEdgeFromName(const QString& name);
// Top and bottom hold a row, left and right a column.
inline bool isHorizontalEdge(ToolbarEdge e) { return e == ToolbarEdge::top || e == ToolbarEdge::bottom; }

// The option keys of the toolbar's place.
namespace toolbar_keys {
inline constexpr const char* kEdge = "remote-menubar-edge";
inline constexpr const char* kFrac = "remote-menubar-frac";
inline constexpr const char* kDragX = "remote-menubar-drag-x";
inline constexpr const char* kDragLeft = "remote-menubar-drag-left";
inline constexpr const char* kDragRight = "remote-menubar-drag-right";
inline constexpr const char* kMultiEdge = "allow-multi-edge-toolbar-dock";
inline constexpr const char* kMonitorSwitchMain = "allow-monitor-switch-main-toolbar";
inline constexpr const char* kHideDisplaySettings = "hide-toolbar-display-settings";
inline constexpr const char* kHideKeyboardSettings = "hide-toolbar-keyboard-settings";
inline constexpr const char* kHideVoiceCall = "hide-toolbar-voice-call";
}  // namespace toolbar_keys

// Where the placed view sits in the page, in alignment coordinates (-1 the
// left or top side, 1 the right or bottom side): 2f - 1 along the edge.
QPointF alignmentForEdge(ToolbarEdge e, double fraction);
// The fraction's bounds: the drag bounds on top and bottom, 0..1 on the sides.
std::pair<double, double> fractionBoundsForEdge(ToolbarEdge e, double left, double right);
// Raised to lo, then lowered to hi: hi wins when lo > hi.
double boundFraction(double value, double lo, double hi);
// The toolbar's size turned for an edge: its longer side along the edge;
// 360 x 40 (or 40 x 360) while nothing was measured.
QSizeF toolbarSizeForEdge(ToolbarEdge e, std::optional<QSizeF> measured);
// The top-left corner of a toolbar of size t docked at e, f in a view of size s.
QPointF toolbarOffsetForEdge(ToolbarEdge e, QSizeF view, QSizeF toolbar, double fraction);
// The fraction for a drag at a with the grab point g along the edge, for a
// view length and a toolbar length; 0.5 (bounded) when the toolbar does
// not fit.
double fractionForAlignedDrag(double a, double grab, double lo, double viewLength, double hi, double toolbarLength);
// The grab point along the edge, kept inside a toolbar turned for e.
double dragGrabOffsetForEdge(ToolbarEdge e, QSizeF toolbar, std::optional<double> grabAlongEdge);
// The edge nearest to p; the edge previewed so far counts 50 nearer, ties
// go to the earlier edge. With multi-edge docking off always docked.
inline constexpr double kEdgeHysteresis = 50;
ToolbarEdge nearestToolbarEdge(QPointF p, QSizeF view, ToolbarEdge previewed, ToolbarEdge docked, bool multiEdge);

// The stored fraction text a docking sync reads: the edge's own fraction
// with multi-edge docking on, "0.5" for a side edge without one, else the
// top edge's drag position, else "0.5".
QString toolbarRawFraction(bool multiEdge, ToolbarEdge e, const QString& frac, const QString& dragX);
// A stored fraction or bound, strictly decimal; fallback when it does not parse.
double storedFraction(const QString& text, double fallback);
// The shortest text that reads back to the same double, with ".0" on
// whole numbers: "0.5", "0.0", "1.0".
QString decimalText(double v);

// The last docking of each session, one map per engine (kept in its
// registry), never emptied: a toolbar made again for the session starts there.
struct ToolbarDockingOptions {
  ToolbarEdge edge = ToolbarEdge::top;
  double fraction = 0.5;
  bool multiEdge = false;
  bool operator==(const ToolbarDockingOptions&) const = default;
};
void cacheToolbarDockingOptions(ObjectRegistry& registry, const QString& sessionId, ToolbarDockingOptions options);
std::optional<ToolbarDockingOptions> cachedToolbarDockingOptions(ObjectRegistry& registry, const QString& sessionId);

// The toolbar's colours and measures shared by its menus.
namespace toolbar_theme {
inline constexpr QRgb kActive = 0xFF2C8CFF;
inline constexpr QRgb kActiveHover = 0xFF0071FF;
inline constexpr QRgb kInactive = 0xFF424242;
inline constexpr QRgb kHoverInactive = 0xFF303030;
inline constexpr int kMenuPaddingH = 6;
inline constexpr int kMenuPaddingV = 14;
inline constexpr int kMenuBorderRadius = 7;
inline constexpr int kDividerSpaceToAction = 14;
inline constexpr int kIconSize = 32;
inline constexpr int kIconHMargin = 2;
inline constexpr int kIconVMargin = 6;
inline constexpr int kIconRadius = 8;
inline constexpr int kStripThickness = 20;
inline constexpr int kAutoCollapseMs = 5000;
}  // namespace toolbar_theme

// The menu item records the toolbar menus are built from. A missing
// handler disables the item; actionId names its shortcut action.
struct TTextMenu {
  QString child{};
  std::function<void()> onPressed{};
  QString trailing{};
  bool divider = false;
  std::optional<QString> actionId{};
  std::function<void()> onTrailingPressed{};  // the trailing view as a button of its own
};
struct TToggleMenu {
  QString child;
  bool value = false;
  std::function<void(std::optional<bool>)> onChanged;
  std::optional<QString> actionId{};
};
template <typename T = QString>
struct TRadioMenu {
  QString child;
  T value;
  T groupValue;
  std::function<void(std::optional<T>)> onChanged;
  std::optional<QString> actionId{};
};

// The toolbar's buttons, in their order, and what decides which show.
enum class ToolbarButton { pin, mainMonitorSwitch, mobileActions, monitor, control, display, keyboard, chat,
                           voiceCall, record, close };
struct ToolbarButtonFacts {
  bool privacyModeAllowsDisplaySwitch = true;  // privacy mode off, or switching allowed in it
  int displaysCount = 0;
  bool monitorSwitchOnMainToolbar = false;     // local switch "allow-monitor-switch-main-toolbar"
  bool hideDisplaySettings = false;            // built-in "hide-toolbar-display-settings" is "Y"
  bool hideKeyboardSettings = false;           // built-in "hide-toolbar-keyboard-settings" is "Y"
  bool remoteDesktop = true;                   // not a camera view or file transfer
};
std::vector<ToolbarButton> toolbarButtons(const ToolbarButtonFacts& facts);
// Whether the peer may switch displays while its privacy mode (implKey)
// is on: a Mac always, Windows from 1.4.8 with the two implementations
// that cover every display.
bool allowDisplaySwitchInPrivacyMode(const QString& platform, const QString& implKey, bool version148OrLater);

}  // namespace ui

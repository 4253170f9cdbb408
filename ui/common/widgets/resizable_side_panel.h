// The width rules of a side panel the user drags (kept 150 to 300, stored
// as a whole number in a local option at the end of a drag), and the
// trackpad-speed range shared by its editor and dialog.
#pragma once

#include <QString>

#include <optional>

namespace ui::common {

inline constexpr double kSidePanelMin = 150;
inline constexpr double kSidePanelMax = 300;
inline constexpr double kSidePanelHandle = 12;

// The start width: the stored number, else the default, clamped.
double sidePanelStartWidth(const QString& stored, double defaultWidth);
// The widest the panel may be in a row of available width w (infinite
// without a row).
double sidePanelMaxWidth(double rowWidth);
// The width after dragging the handle by d.
double sidePanelDrag(double width, double maxWidth, double d);
// What is stored at the end of a drag.
QString sidePanelStoredWidth(double width);

// Trackpad speed: an integer from 10 to 1000.
int clampTrackpadSpeed(double v);

}  // namespace ui::common

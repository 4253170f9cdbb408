// Switching the display a session shows within its own tab: the session's
// FFI remembers the user's choice, forgets a pending restore, clears the
// combined frame when it leaves the all-displays view, tells the core the
// displays to show and switches its model. A display may also open in a
// tab or window of its own, which the main window places.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QRectF>
#include <QString>

namespace ui {

class Engine;
class FFI;
class PeerInfo;

// -1 stands for every display of the peer.
std::vector<int32_t> displaysToShow(int display, int displayCount);

void openMonitorInTheSameTab(int display, FFI& ffi, bool recordSelection = true, bool updateCursorPos = true);

// Asks the main window (not awaited) to open `display` of the peer in a
// session tab or window of this window's kind, on `screenRect` when given.
void openMonitorInNewTabOrWindow(Engine& engine, int display, const QString& peerId, int displayCount,
                                 std::optional<QRectF> screenRect = std::nullopt);

}  // namespace ui

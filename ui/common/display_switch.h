// Switching the display a session shows within its own tab: the session's
// FFI remembers the user's choice, forgets a pending restore, clears the
// combined frame when it leaves the all-displays view, tells the core the
// displays to show and switches its model.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace ui {

class FFI;
class PeerInfo;

// -1 stands for every display of the peer.
std::vector<int32_t> displaysToShow(int display, int displayCount);

void openMonitorInTheSameTab(int display, FFI& ffi, bool recordSelection = true, bool updateCursorPos = true);

// Asks the main window to open the display in a tab or window of its own.
void openMonitorInNewTabOrWindow(int display, FFI& ffi, const QString& peerId, const PeerInfo& pi);

}  // namespace ui

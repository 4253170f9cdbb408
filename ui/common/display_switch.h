// Switching the display a session shows within its own tab. Until the
// session models exist, SessionDisplayState holds the few parts of a
// session that the switch reads and writes: the user's chosen display, the
// pending restore of a display after a reconnect, the current frame image,
// the peer's current display and display count, and the model's own
// display switch.
#pragma once

#include <QImage>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/scheduler.h"

namespace ui {

namespace bridge {
class KelvoranImpl;
}

struct SessionDisplayState {
  QUuid sessionId;
  QString peerId;
  int currentDisplay = 0;  // the peer's current display; -1: all displays at once
  int displayCount = 0;    // the peer's displays
  std::optional<int> selectedDisplay;       // the display the user last chose
  std::shared_ptr<const QImage> image;      // the current frame image
  // The restore of a display after a reconnect, while it waits.
  Scheduler* scheduler = nullptr;
  TimerId pendingRestoreTimer = 0;
  std::optional<int> pendingRestoreDisplay;
  // The session model's switch (current display, cursor, per-peer state);
  // without one only currentDisplay changes.
  std::function<void(int display, const QUuid& sessionId, const QString& peerId, bool updateCursorPos)>
      switchToNewDisplay;
};

// Cancels the pending restore's timer and forgets its display.
void cancelPendingMonitorRestore(SessionDisplayState& session);

// -1 stands for every display of the peer.
std::vector<int32_t> displaysToShow(int display, int displayCount);

// Sends the core the displays to show (not awaited) and switches the model.
using SwitchDisplayCall = std::function<void(const QUuid& sessionId, const std::vector<int32_t>& displays)>;
void openMonitorInTheSameTab(int display, SessionDisplayState& session, const SwitchDisplayCall& sessionSwitchDisplay,
                             bool recordSelection = true, bool updateCursorPos = true);
void openMonitorInTheSameTab(int display, SessionDisplayState& session, bridge::KelvoranImpl& core,
                             bool recordSelection = true, bool updateCursorPos = true);

}  // namespace ui

#include "common/display_switch.h"

#include "generated_bridge/kelvoran_impl.h"

namespace ui {

void cancelPendingMonitorRestore(SessionDisplayState& session) {
  if (session.scheduler != nullptr && session.pendingRestoreTimer != 0)
    session.scheduler->cancel(session.pendingRestoreTimer);
  session.pendingRestoreTimer = 0;
  session.pendingRestoreDisplay.reset();
}

std::vector<int32_t> displaysToShow(int display, int displayCount) {
  if (display != -1) return {display};
  std::vector<int32_t> all;
  for (int i = 0; i < displayCount; ++i) all.push_back(i);
  return all;
}

void openMonitorInTheSameTab(int display, SessionDisplayState& session, const SwitchDisplayCall& sessionSwitchDisplay,
                             bool recordSelection, bool updateCursorPos) {
  if (recordSelection) {
    session.selectedDisplay = display;
    cancelPendingMonitorRestore(session);
  }
  const auto displays = displaysToShow(display, session.displayCount);
  // From all displays to one: the combined frame no longer fits the view.
  if (session.currentDisplay == -1 && display != -1) session.image.reset();
  if (sessionSwitchDisplay) sessionSwitchDisplay(session.sessionId, displays);
  if (session.switchToNewDisplay) {
    session.switchToNewDisplay(display, session.sessionId, session.peerId, updateCursorPos);
  } else {
    session.currentDisplay = display;
  }
}

void openMonitorInTheSameTab(int display, SessionDisplayState& session, bridge::KelvoranImpl& core,
                             bool recordSelection, bool updateCursorPos) {
  openMonitorInTheSameTab(
      display, session,
      [&core](const QUuid& id, const std::vector<int32_t>& displays) { core.sessionSwitchDisplay(true, id, displays); },
      recordSelection, updateCursorPos);
}

}  // namespace ui

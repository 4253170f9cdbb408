/*
 * Moves a session to another display, either in place or by asking window 0 to open it elsewhere.
 * The in-place path settles the local state first, then tells the core which displays to send, and
 * switches the model last.
 */
#include "models/display_switch.h"

#include <nlohmann/json.hpp>

#include "base/consts.h"
#include "base/desktop_multi_window.h"
#include "base/engine.h"
#include "base/native_model.h"
#include "base/state_model.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/model.h"

namespace ui {

// With three displays, -1 gives {0, 1, 2} and 2 gives {2}. A single index is passed on without a
// check against the count, and -1 with a count of zero gives an empty list.
std::vector<int32_t> displaysToShow(int display, int displayCount) {
  if (display != -1) return {display};
  std::vector<int32_t> all;
  for (int i = 0; i < displayCount; ++i) all.push_back(i);
  return all;
}

void openMonitorInTheSameTab(int display, FFI& ffi, bool recordSelection, bool updateCursorPos) {
  auto& model = *ffi.ffiModel;
  // Without recording, both the remembered choice and a pending restore stay untouched.
  if (recordSelection) {
    model.lastSelectedDisplay = display;
    model.cancelPendingMonitorRestore();
  }
  const auto displays = displaysToShow(display, static_cast<int>(model.pi.displays.size()));
  // From all displays to one: the combined frame no longer fits the view.
  if (model.pi.currentDisplay == -1 && display != -1) ffi.imageModel->clearImage();
  ffi.engine().platformFFI().ffiBind().sessionSwitchDisplay(true, ffi.sessionId, displays);
  model.switchToNewDisplay(display, ffi.sessionId, ffi.id, updateCursorPos);
}

void openMonitorInNewTabOrWindow(Engine& engine, int display, const QString& peerId, int displayCount,
                                 std::optional<QRectF> screenRect) {
  const WindowType kind =
      engine.args().kind == WindowKind::ViewCamera ? WindowType::ViewCamera : WindowType::RemoteDesktop;
  nlohmann::ordered_json o{{"window_id", engine.windowId()},
                           {"peer_id", peerId.toStdString()},
                           {"display", display},
                           {"display_count", displayCount},
                           {"window_type", windowTypeIndex(kind)}};
  // The key is left out altogether when no rectangle is given.
  if (screenRect)
    o["screen_rect"] = {{"l", screenRect->left()}, {"t", screenRect->top()}, {"r", screenRect->right()},
                        {"b", screenRect->bottom()}};
  engine.multiWindow().invokeMethod(0, "open_monitor_session", QString::fromStdString(o.dump()));
}

}  // namespace ui

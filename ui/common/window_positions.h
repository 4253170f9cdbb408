// WindowPositions: one per window engine. Saves window frames to the local
// UI option of the window kind (and per peer for remote-desktop and camera
// windows) with a 1 s debounce, and restores them with the checks of
// planRestore against the visible frames of the local screens (the host's
// screen list).
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QObject>
#include <QRectF>
#include <qcoro/qcorotask.h>

#include "base/scheduler.h"
#include "common/window_position.h"

namespace ui {

class WindowShell;

class WindowPositions : public QObject {
  Q_OBJECT
 public:
  explicit WindowPositions(WindowShell& shell);

  QCoro::Task<> saveWindowPosition(WindowType kind, std::optional<int64_t> windowId = {}, bool flush = false);
  QCoro::Task<> restoreWindowPosition(WindowType kind, std::optional<int64_t> windowId = {}, QString peerId = {},
                                      std::optional<int> display = {});
  QCoro::Task<> setNewConnectWindowFrame(int64_t windowId, QString peerId, int preTabCount, WindowType kind,
                                         std::optional<int> display, std::optional<QRectF> screenRect);
  QCoro::Task<> tryMoveToScreenAndSetFullscreen(std::optional<QRectF> screenRect);
  std::vector<QRectF> getScreenRectList();
  // The local screens of the screen-list facility (the host): each screen's
  // frame and visible frame; empty when the host reports none.
  struct Screen {
    QRectF frame, visibleFrame;
    double scaleFactor = 1.0;
  };
  QCoro::Task<std::vector<Screen>> screenList();
  QString frameKey(WindowType kind);

  const std::optional<LastWindowPosition>& lastWindowPosition() const { return _lastWindowPosition; }
  bool savePending() const { return _saveWindowDebounce.active(); }
  bool writing() const { return _writes > 0; }
  // The restore's maximise and full-screen delay and the save debounce, on the engine's scheduler.
  static constexpr int kSaveDebounceMs = 1000;
  static constexpr int kRestoreDelayMs = 300;

 private:
  QCoro::Task<> saveWindowPositionActual(WindowType kind, std::optional<int64_t> windowId);
  QCoro::Task<> saveSessionWindowPosition(WindowType kind, int64_t windowId, bool maximized, bool fullscreen,
                                          LastWindowPosition pos);

  void debounceSave(WindowType kind, std::optional<int64_t> windowId);
  // Runs fn after the restore's 300 ms delay (a newer request replaces it).
  void later(std::function<void()> fn);

  WindowShell& _shell;
  std::optional<LastWindowPosition> _lastWindowPosition;
  ScopedTimer _saveWindowDebounce;
  ScopedTimer _delayed;
  WindowType _pendingKind = WindowType::Main;
  std::optional<int64_t> _pendingWindowId;
  int _writes = 0;  // saves waiting for the core
};

}  // namespace ui

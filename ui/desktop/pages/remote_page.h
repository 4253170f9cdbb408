// RemotePage: the page of one remote-desktop session in a tab of a
// remote-desktop window. On top of the shared session page it decides when
// the local keyboard is captured for the peer (MacOSKeyboardGrab: pointer
// over the image, window focused and active, tab selected, app resumed,
// overlay free), follows its window's events (wake lock, full-screen
// keyboard recovery, the relative-mouse pointer-lock centre, debounced by
// 100 ms) and the app's lifecycle, hides the toolbar in relative mouse
// mode, switches a Linux Wayland peer to the "map" keyboard mode once, and
// gives the keyboard back before its tab moves to another window.
// Destroying the page disposes it; the session is closed unless the tab
// window set "closeSessionOnDispose" to false (the tab moved away).
#pragma once

#include <memory>
#include <optional>

#include <QPointer>

#include "base/scheduler.h"
#include "desktop/pages/macos_keyboard_grab.h"
#include "desktop/pages/session_view_page.h"

namespace ui {

class RemotePage : public SessionViewPage {
  Q_OBJECT
 public:
  RemotePage(Engine& engine, const QVariantMap& params, QWidget* parent);
  ~RemotePage() override;

  // The tab window calls it before the tab moves to another window: the
  // input model leaves, the view drops the focus, and the page never grabs again.
  Q_INVOKABLE void releaseMacOSInputForTabTransfer();

  MacOSKeyboardGrab& grab() { return *_grab; }
  bool pointerLockCenterPending() const { return _pointerLockCenterDebounceTimer.active(); }
  bool waylandKeyboardModeNormalized() const { return _waylandKeyboardModeNormalized; }

  // The window's events.
  void onWindowFocus() override;
  void onWindowBlur() override;
  void onWindowMinimize() override;
  void onWindowMaximize() override;
  void onWindowRestore() override;
  void onWindowResize() override;
  void onWindowMove() override;
  void onWindowEnterFullScreen() override;
  void onWindowLeaveFullScreen() override;

 protected:
  FfiStartArgs startArgs() const override;
  void initState() override;
  void enterView(QPointF at) override;
  void leaveView(QPointF at) override;
  void onPointerDown(bool inQualityMonitor) override;
  void onViewFocusChange(bool focused) override;
  bool toolbarWanted() const override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void onFirstImage();
  void onMacOSTabStateChanged();
  void updatePointerLockCenterIfNeeded();
  void cancelPointerLockCenterDebounceTimer() { _pointerLockCenterDebounceTimer.cancel(); }
  QCoro::Task<> normalizeWaylandKeyboardModeIfNeeded();
  QString inputSource(bool force);

  std::unique_ptr<MacOSKeyboardGrab> _grab;
  ScopedTimer _pointerLockCenterDebounceTimer;
  std::optional<size_t> _tabStateSubscription;
  std::optional<size_t> _peerInfoLoadedWorker;
  bool _waylandKeyboardModeNormalized = false;
  bool _waylandKeyboardModeNormalizing = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace ui

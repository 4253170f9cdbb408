#include "desktop/pages/macos_keyboard_grab.h"

#include "base/scheduler.h"

namespace ui {

AppLifecycle appLifecycleOf(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive: return AppLifecycle::resumed;
    case Qt::ApplicationInactive: return AppLifecycle::inactive;
    case Qt::ApplicationHidden: return AppLifecycle::hidden;
    case Qt::ApplicationSuspended: return AppLifecycle::paused;
  }
  return AppLifecycle::detached;
}

MacOSKeyboardGrab::MacOSKeyboardGrab(Scheduler& scheduler, Hooks hooks, std::optional<AppLifecycle> lifecycle)
    : _lifecycleState(lifecycle), _scheduler(scheduler), _hooks(std::move(hooks)) {}

MacOSKeyboardGrab::~MacOSKeyboardGrab() { *_alive = false; }

bool MacOSKeyboardGrab::isMacOSKeyboardContextActive() const {
  return _hooks.windowFocused() && !_isWindowInactive && _hooks.selectedTab();
}

void MacOSKeyboardGrab::syncMacOSKeyboardGrab(bool allowInactiveLifecycle, bool reassert) {
  const bool lifecycleHolds =
      allowInactiveLifecycle || !_lifecycleState || *_lifecycleState == AppLifecycle::resumed;
  const bool wanted = lifecycleHolds && isMacOSKeyboardContextActive() && !_macOSInputReleased &&
                      !_hooks.middleBlocked() && _cursorOverImage.get() && !_macOSGrabSuspended;
  const bool focused = _hooks.hasFocus();
  const bool active = wanted && focused;
  if (active != _macOSGrabActive || (active && reassert)) _hooks.enterOrLeave(active);
  _macOSGrabActive = active;
  if (!wanted) {
    _focusRequestAllowsInactive = false;
    if (focused) _hooks.unfocus();
  } else if (focused) {
    _focusRequestAllowsInactive = false;
  } else {
    // The grab completes when the focus arrives (onMacOSFocusChange).
    _focusRequestAllowsInactive = allowInactiveLifecycle;
    _hooks.requestFocus();
  }
}

void MacOSKeyboardGrab::onMacOSFocusChange(bool focused) {
  if (focused) {
    const bool allowInactive = _focusRequestAllowsInactive;
    _focusRequestAllowsInactive = false;
    if (allowInactive && isMacOSKeyboardContextActive()) _macOSGrabSuspended = false;
    syncMacOSKeyboardGrab(allowInactive, false);
    return;
  }
  if (_macOSGrabActive) {
    _hooks.enterOrLeave(false);
    _macOSGrabActive = false;
  }
  // The window kept the focus: another control of it took the keys.
  if (isMacOSKeyboardContextActive()) _macOSGrabSuspended = true;
}

void MacOSKeyboardGrab::didChangeAppLifecycleState(AppLifecycle state) {
  if (_lifecycleState == state) return;
  _lifecycleState = state;
  if (state == AppLifecycle::resumed) {
    syncMacOSKeyboardGrab(false, true);
  } else if (_macOSGrabActive) {
    _hooks.enterOrLeave(false);
    _macOSGrabActive = false;
  }
  const auto pending = _fullScreenFocusRecovery.pendingGeneration();
  if (!pending) return;
  switch (state) {
    case AppLifecycle::inactive:
    case AppLifecycle::resumed: scheduleMacOSKeyboardAfterFullScreen(*pending, false); break;
    case AppLifecycle::paused:
    case AppLifecycle::detached: _fullScreenFocusRecovery.cancel(); break;
    case AppLifecycle::hidden: break;  // waits for the app to come back
  }
}

void MacOSKeyboardGrab::queueMacOSKeyboardAfterFullScreen(bool allowHiddenLifecycle) {
  const int generation = _fullScreenFocusRecovery.queue();
  if (_lifecycleState == AppLifecycle::paused || _lifecycleState == AppLifecycle::detached) {
    _fullScreenFocusRecovery.cancel();
    return;
  }
  scheduleMacOSKeyboardAfterFullScreen(generation, allowHiddenLifecycle);
}

// After the next frame, then once the focus has settled.
void MacOSKeyboardGrab::scheduleMacOSKeyboardAfterFullScreen(int generation, bool allowHiddenLifecycle) {
  std::weak_ptr<bool> alive = _alive;
  Scheduler* scheduler = &_scheduler;
  _scheduler.after(0, [this, alive, scheduler, generation, allowHiddenLifecycle] {
    if (alive.expired()) return;
    scheduler->after(0, [this, alive, generation, allowHiddenLifecycle] {
      if (!alive.expired()) restoreMacOSKeyboardAfterFullScreen(allowHiddenLifecycle, generation);
    });
  });
}

void MacOSKeyboardGrab::restoreMacOSKeyboardAfterFullScreen(bool allowHiddenLifecycle, int generation) {
  if (_fullScreenFocusRecovery.pendingGeneration() != generation) return;
  if (!allowHiddenLifecycle && _lifecycleState == AppLifecycle::hidden) return;
  const bool contextActive = isMacOSKeyboardContextActive();
  const bool restoreOver = contextActive && !_cursorOverImage.get() && allowHiddenLifecycle && _hooks.fullscreen();
  const bool eligible = contextActive && !_hooks.middleBlocked() && (_cursorOverImage.get() || restoreOver);
  if (!_fullScreenFocusRecovery.consume(generation) || !eligible) return;
  if (restoreOver) _cursorOverImage.set(true);
  _macOSGrabSuspended = false;
  _hooks.inputSource(true);
  syncMacOSKeyboardGrab(true, true);
}

void MacOSKeyboardGrab::releaseMacOSRemoteInput() {
  _fullScreenFocusRecovery.cancel();
  _focusRequestAllowsInactive = false;
  _macOSInputReleased = true;
  _macOSGrabSuspended = true;
  _hooks.enterOrLeave(false);
  _macOSGrabActive = false;
  _hooks.unfocus();
}

}  // namespace ui

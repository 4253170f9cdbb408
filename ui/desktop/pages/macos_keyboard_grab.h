// The keyboard grab of a remote-desktop page: when the local keyboard is
// captured for the peer (the input model entered) and when it is given
// back. The grab is wanted while the window is focused and active, the
// page's tab is selected, the app is resumed, the pointer is over the
// image, no overlay blocks the page and the user has not moved the focus
// away; it is active only while the remote view also holds the key focus.
// A wanted grab without focus asks for it and completes on arrival.
// Full-screen changes move the window between spaces, so the grab is
// re-established a frame later by the latest request only (its generation).
// The page owns one; everything runs on the window's UI thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <Qt>

#include "base/state_model.h"

namespace ui {

class Scheduler;

// The application's lifecycle states, as the host reports them.
enum class AppLifecycle { resumed, inactive, hidden, paused, detached };
AppLifecycle appLifecycleOf(Qt::ApplicationState state);

// The text the input source has when the UI delivers the keys itself.
inline constexpr const char* kInputSourceUi = "Input source 2";

class MacOSKeyboardGrab {
 public:
  // What the grab reads of and does to its page.
  struct Hooks {
    std::function<void(bool enter)> enterOrLeave;  // InputModel.enterOrLeave
    std::function<bool()> hasFocus;                // the remote view holds the key focus
    std::function<void()> requestFocus;
    std::function<void()> unfocus;
    std::function<bool()> windowFocused;  // StateGlobal.windowFocused
    std::function<bool()> fullscreen;     // StateGlobal.fullscreen
    std::function<bool()> selectedTab;
    std::function<bool()> middleBlocked;  // the page's blockable overlay
    std::function<QString(bool force)> inputSource;
  };
  MacOSKeyboardGrab(Scheduler& scheduler, Hooks hooks, std::optional<AppLifecycle> lifecycle);
  ~MacOSKeyboardGrab();

  bool isMacOSKeyboardContextActive() const;
  void syncMacOSKeyboardGrab(bool allowInactiveLifecycle = false, bool reassert = false);
  void onMacOSFocusChange(bool focused);
  void didChangeAppLifecycleState(AppLifecycle state);
  // A full-screen change (or a focus while in full screen): a restore one
  // frame later, unless a newer request replaces it.
  void queueMacOSKeyboardAfterFullScreen(bool allowHiddenLifecycle = false);
  void scheduleMacOSKeyboardAfterFullScreen(int generation, bool allowHiddenLifecycle = false);
  void restoreMacOSKeyboardAfterFullScreen(bool allowHiddenLifecycle, int generation);
  // Gives the keyboard back for good (tab moved away, page closed).
  void releaseMacOSRemoteInput();

  std::optional<AppLifecycle> _lifecycleState;
  bool _isWindowInactive = false;
  bool _macOSGrabSuspended = false;
  bool _macOSGrabActive = false;
  bool _macOSInputReleased = false;
  bool _focusRequestAllowsInactive = false;
  MacOSFullScreenFocusRecovery _fullScreenFocusRecovery;
  Observable<bool> _cursorOverImage{false};

 private:
  Scheduler& _scheduler;
  Hooks _hooks;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace ui

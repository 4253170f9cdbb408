// The window-wide UI state one engine owns: its dialog manager (over the
// engine's window), its StateGlobal (bound to the host and the core) and the
// tab controller of its window kind. Created with the engine, gone with it.
#pragma once

#include <memory>

#include "base/desktop_tab_controller.h"
#include "base/http_service.h"
#include "base/state_model.h"

class QWidget;

namespace ui {

class Engine;
namespace common {
class OverlayDialogManager;
}

// The window's dialog manager as the window state holds it: a widget of the
// common layer (common/window_dialogs_impl.h), which the shell hands over
// as it makes the engine.
class WindowDialogs {
 public:
  virtual ~WindowDialogs() = default;
  // The manager, its overlay bound to `window` once that window exists.
  virtual common::OverlayDialogManager& manager(QWidget* window) = 0;
};

class WindowUiState {
 public:
  WindowUiState(Engine& engine, std::unique_ptr<WindowDialogs> dialogs);
  ~WindowUiState();

  // Binds the overlay to the engine's window once that window exists.
  common::OverlayDialogManager& dialogManager();
  StateGlobal& state() { return *_state; }
  // The engine's one HTTP service, so that its core-route requests to one
  // URL are serialised across every caller of the window.
  std::shared_ptr<http::HttpService> httpService();
  // The tabs the window shows: a window whose bar has a controller of its
  // own registers it, so the engine's dialogs close the tabs the user sees.
  DesktopTabController& tabs() { return _windowTabs ? *_windowTabs : *_tabs; }
  void registerTabs(DesktopTabController* tabs) { _windowTabs = tabs; }

 private:
  Engine& _engine;
  std::unique_ptr<WindowDialogs> _dialogs;
  std::unique_ptr<StateGlobal> _state;
  std::unique_ptr<DesktopTabController> _tabs;
  DesktopTabController* _windowTabs = nullptr;
  std::shared_ptr<http::HttpService> _http;
};

}  // namespace ui

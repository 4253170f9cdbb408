// EngineShell: the window's shell as its engine holds it - the root widget
// and the start of the window's kind. The main layer builds it (AppShell,
// given by AppEngine), so the engine owns its shell without knowing it; the
// other layers see the shell as WindowShell (common/window_shell.h).
#pragma once

#include <QWidget>
#include <qcoro/qcorotask.h>

namespace ui {

class EngineShell {
 public:
  virtual ~EngineShell() = default;
  // The window's root widget once run() created it (nullptr before).
  virtual QWidget* window() const = 0;
  // Starts the window's kind: the main window, a session window, the
  // connection manager or the install page.
  virtual QCoro::Task<> run() = 0;
};

}  // namespace ui

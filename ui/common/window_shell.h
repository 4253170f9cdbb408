// WindowShell: what the code of a window sees of the app shell that runs it -
// its engine and core, its window, the window-wide flags, and the few shell
// operations that pages and services start. It extends EngineShell, the part
// the engine itself holds (the window and its start). The shell (AppShell, in
// main) implements it, so the layers below main reach the shell without
// including it.
#pragma once

#include <cstdint>
#include <optional>

#include <QObject>
#include <QSize>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "base/engine_shell.h"
#include "base/state_model.h"
#include "common/theme.h"

namespace ui {

class Engine;
class ShellServices;
class WindowPositions;
namespace bridge {
class KelvoranImpl;
}

class WindowShell : public EngineShell {
 public:
  virtual Engine& engine() = 0;
  virtual bridge::KelvoranImpl* core() = 0;  // nullptr when the bridge is not bound
  virtual int64_t windowId() const = 0;
  virtual void log(const QString& line) const = 0;
  // The shell as a QObject: the context of timers and connections that end with it.
  virtual QObject* shellObject() = 0;

  virtual WindowPositions& positions() = 0;
  virtual ShellServices& services() = 0;

  virtual bool fullscreen() const = 0;
  // procWnd false records a change the window already made.
  virtual void setFullscreen(bool on, bool procWnd = true) = 0;
  virtual ThemeMode themeMode() const = 0;
  // Shows the mode, stores it (main window) and tells the other windows.
  virtual QCoro::Task<> changeDarkMode(ThemeMode mode) = 0;
  virtual QString getWindowName(std::optional<WindowType> overrideType = {}) = 0;
  virtual void reloadCurrentWindow() = 0;
  // Brings a window to the front (none: this engine's main-like window).
  virtual void windowOnTop(std::optional<int64_t> windowId) = 0;
  // The connection-manager window: shown (after its start, only when it is
  // hidden), hidden, and shown at a size placed top-right.
  virtual QCoro::Task<> showCmWindow(bool isStartup = false) = 0;
  virtual QCoro::Task<> hideCmWindow(bool isStartup = false) = 0;
  virtual QCoro::Task<> setCmWindowSize(QSize size) = 0;

  // Starts an outgoing session from this window.
  virtual QCoro::Task<> connect(QString id, bool isFileTransfer = false, bool isViewCamera = false,
                                bool isTerminal = false, bool isTcpTunneling = false, bool isRDP = false,
                                std::optional<QString> password = {}, std::optional<bool> isSharedPassword = {},
                                std::optional<QString> connToken = {}, QString loginMethod = {}) = 0;

 protected:
  ~WindowShell() override = default;
};

// The shell of an engine's window, as the layers below main see it.
WindowShell& windowShellOf(Engine& engine);

}  // namespace ui

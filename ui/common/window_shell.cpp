#include "common/window_shell.h"

#include "base/engine.h"

namespace ui {

// Every engine's shell is the app's AppShell, which is a WindowShell.
WindowShell& windowShellOf(Engine& engine) { return static_cast<WindowShell&>(engine.shell()); }

}  // namespace ui

// The common layer's side of what the models ask of the widgets
// (base/model_ui.h): toasts, the window's screens, the tab's audit note,
// the keyboard layout chooser and the session's dialog manager.
#pragma once

#include "base/model_ui.h"

namespace ui {
class Engine;
}

namespace ui::common {

// Puts the window's implementation in the engine's registry; the shell
// does so when it is made, before any session.
void installModelUi(Engine& engine);

}  // namespace ui::common

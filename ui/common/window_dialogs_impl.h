// The window's dialog manager behind base/window_state.h's WindowDialogs:
// one OverlayDialogManager, its overlay the engine's window once there is one.
#pragma once

#include <memory>

#include "base/window_state.h"

namespace ui::common {

std::unique_ptr<WindowDialogs> makeWindowDialogs();

}  // namespace ui::common

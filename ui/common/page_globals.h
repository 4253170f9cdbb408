// State that the pages of one session window share (one per engine): the
// remembered positions of the floating panels and the time of the
// toolbar's last privacy-mode toggle.
#pragma once

#include <cstdint>

#include "common/widgets/overlay.h"

namespace ui {
class Engine;
}

namespace ui::common {

// Loaded once when a remote-desktop or camera window starts.
DraggablePositions& draggablePositions(Engine& engine);
// Milliseconds on the engine's clock; one hour before the window started
// until the toolbar first toggles privacy mode.
int64_t& togglePrivacyModeTime(Engine& engine);
// The engine's local UI option store.
LocalUiOptions localUiOptions(Engine& engine);

}  // namespace ui::common

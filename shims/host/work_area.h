// The host's work-area answer ("getMacOSWorkAreaSize" on the host channel):
// the width and height of the available geometry of the screen that holds
// the asking window, which a full-screen window does not get to see itself.
#pragma once

#include "engine_host.h"

class QWidget;

namespace stand_in {

// [width, height] of window's screen less its system bars; an error when
// there is no window or it is on no screen.
ui::MethodResult workAreaSize(const QWidget* window);

}  // namespace stand_in

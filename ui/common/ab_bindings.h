// The address-book model's calls bound to one window engine: the core's
// options, caches and recent peers, the engine's HTTP service (either
// route), its clock, toasts and log, and the window's signed-in user.
#pragma once

#include "models/ab_model.h"

namespace ui {
class Engine;
}

namespace ui::common {

AbCalls engineAbCalls(Engine& engine);
// The window-wide address book, bound to its engine on first use; the main
// window's model also starts its recent-session sync then. Without a bound
// core it stays unbound: its pulls and cache load do nothing.
AbModel& windowAbModel(Engine& engine);

}  // namespace ui::common

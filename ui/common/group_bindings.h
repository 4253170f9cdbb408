// The group model's calls bound to one window engine: the core's options
// and group cache, the engine's HTTP service, its log and translations, and
// the window's signed-in user.
#pragma once

#include "models/group_model.h"

namespace ui {
class Engine;
}

namespace ui::common {

GroupCalls engineGroupCalls(Engine& engine);
// The window-wide group model, bound to its engine on first use. Without a
// bound core it stays unbound: its pulls and cache load do nothing.
GroupModel& windowGroupModel(Engine& engine);

}  // namespace ui::common

// The common helpers bound to one window engine: translation through its
// facade with the OS locale read once at the first request.
#pragma once

#include "common/common.h"

namespace ui {
class Engine;
}

namespace ui::common {

CoreTranslate engineTranslate(Engine& engine);

}  // namespace ui::common

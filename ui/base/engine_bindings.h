// The common helpers bound to one window engine: translation through its
// facade with the OS locale read once at the first request, the option
// stores, the remote block's checks and the HTTP service's core route over
// the engine's bridge.
#pragma once

#include "base/helpers.h"
#include "base/http_service.h"
#include "base/option_helpers.h"

namespace ui {
class Engine;
}

namespace ui::common {

CoreTranslate engineTranslate(Engine& engine);
// The engine's option stores and the core's side of the HTTP service.
OptionCalls engineOptionCalls(Engine& engine);
// The core's answers the remote block asks for: access settings and the mouse time.
BlockCalls engineBlockCalls(Engine& engine);
http::HttpCoreCalls engineHttpCalls(Engine& engine);

}  // namespace ui::common

// The common helpers bound to one window engine: translation through its
// facade with the OS locale read once at the first request, the option
// stores and the HTTP service's core route over the engine's bridge.
#pragma once

#include "common/base/helpers.h"
#include "common/base/option_helpers.h"
#include "common/base/http_service.h"

namespace ui {
class Engine;
}

namespace ui::common {

CoreTranslate engineTranslate(Engine& engine);
// The engine's option stores and the core's side of the HTTP service.
OptionCalls engineOptionCalls(Engine& engine);
http::HttpCoreCalls engineHttpCalls(Engine& engine);

}  // namespace ui::common

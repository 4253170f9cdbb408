// The account model's calls bound to one window engine: the core's options
// and identity, the engine's HTTP service (either route), its clock, log,
// loading dialog and toasts.
#pragma once

#include "common/widgets/login.h"
#include "models/user_model.h"

namespace ui {
class Engine;
}

namespace ui::common {

UserCalls engineUserCalls(Engine& engine);
// The login dialog's calls: built-in options, the core's provider sign-in,
// the browser (http and https only), the clipboard and toasts.
LoginCalls engineLoginCalls(Engine& engine);

}  // namespace ui::common

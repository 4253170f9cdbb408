// The signed-in user, refreshed as the main window starts (not awaited).
#include "common/account_bindings.h"
#include "common/window_shell.h"
#include "desktop/app_services/app_services.h"
#include "models/model.h"
#include "models/user_model.h"

namespace ui {

void AppServices::refreshCurrentUser(WindowShell& shell) {
  auto ffi = FFI::global(shell.engine());
  if (!ffi || !ffi->userModel) return;
  UserModel& user = *ffi->userModel;
  if (!user.bound()) user.bind(common::engineUserCalls(shell.engine()));
  user.refreshCurrentUser();  // runs on by itself; its result lands in the model
}

}  // namespace ui

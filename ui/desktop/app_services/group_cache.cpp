// The device group's cache, loaded as the main window starts.
#include "common/group_bindings.h"
#include "common/window_shell.h"
#include "desktop/app_services/app_services.h"

namespace ui {

QCoro::Task<> AppServices::loadGroupCache(WindowShell& shell) {
  co_await common::windowGroupModel(shell.engine()).loadCache();
}

}  // namespace ui

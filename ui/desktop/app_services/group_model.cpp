// The device group's cache, loaded as the main window starts.
#include "desktop/app_services/app_services.h"

namespace ui {

QCoro::Task<> AppServices::loadGroupCache(WindowShell& shell) { return ShellServices::loadGroupCache(shell); }

}  // namespace ui

// The signed-in user, refreshed as the main window starts (not awaited).
#include "desktop/app_services/app_services.h"

namespace ui {

void AppServices::refreshCurrentUser(WindowShell& shell) { ShellServices::refreshCurrentUser(shell); }

}  // namespace ui

// The main window's start of the service (the server model).
#include "desktop/app_services/app_services.h"

namespace ui {

QCoro::Task<> AppServices::startService(WindowShell& shell) { return ShellServices::startService(shell); }

}  // namespace ui

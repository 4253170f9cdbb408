// The connection-manager window's page.
#include "desktop/pages/server_page.h"

#include "desktop/app_services/app_services.h"

namespace ui {

QWidget* AppServices::createServerPage(WindowShell& shell, QWidget* parent) { return new DesktopServerPage(shell, parent); }

}  // namespace ui

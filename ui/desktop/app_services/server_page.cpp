// The connection-manager window's page.
#include "desktop/app_services/app_services.h"

#include "desktop/pages/server_page.h"

namespace ui {

QWidget* AppServices::createServerPage(WindowShell& shell, QWidget* parent) { return new DesktopServerPage(shell, parent); }

}  // namespace ui

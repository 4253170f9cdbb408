// The page of a port-forward tab.
#include "desktop/pages/port_forward_page.h"

#include "common/window_shell.h"
#include "desktop/app_services/app_services.h"

namespace ui {

QWidget* AppServices::createPortForwardPage(WindowShell& shell, const QVariantMap& params, QWidget* parent) {
  return new PortForwardPage(shell.engine(), params, parent);
}

}  // namespace ui

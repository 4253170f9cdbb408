// The page of a port-forward tab.
#include "desktop/app_services/app_services.h"

namespace ui {

QWidget* AppServices::createPortForwardPage(WindowShell& shell, const QVariantMap& params, QWidget* parent) {
  return ShellServices::createSessionPage(shell, WindowType::PortForward, params, parent);
}

}  // namespace ui

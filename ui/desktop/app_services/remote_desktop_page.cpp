// The page of a remote-desktop tab.
#include "desktop/app_services/app_services.h"

namespace ui {

QWidget* AppServices::createRemoteDesktopPage(WindowShell& shell, const QVariantMap& params, QWidget* parent) {
  return ShellServices::createSessionPage(shell, WindowType::RemoteDesktop, params, parent);
}

}  // namespace ui

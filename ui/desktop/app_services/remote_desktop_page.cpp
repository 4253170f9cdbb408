// The page of a remote-desktop tab.
#include "common/window_shell.h"
#include "desktop/app_services/app_services.h"
#include "desktop/pages/remote_page.h"

namespace ui {

QWidget* AppServices::createRemoteDesktopPage(WindowShell& shell, const QVariantMap& params, QWidget* parent) {
  return new RemotePage(shell.engine(), params, parent);
}

}  // namespace ui

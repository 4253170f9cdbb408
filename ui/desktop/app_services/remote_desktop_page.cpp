// The page of a remote-desktop tab: the session status page until the remote view exists.
#include "desktop/app_services/app_services.h"

#include "common/window_shell.h"
#include "desktop/pages/session_status_page.h"

namespace ui {

QWidget* AppServices::createRemoteDesktopPage(WindowShell& shell, const QVariantMap& params, QWidget* parent) {
  return new SessionStatusPage(shell.engine(), WindowType::RemoteDesktop, params, parent);
}

}  // namespace ui

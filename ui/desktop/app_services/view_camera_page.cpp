// The page of a camera-view tab: the session status page until the remote view exists.
#include "desktop/app_services/app_services.h"

#include "common/window_shell.h"
#include "desktop/pages/session_status_page.h"

namespace ui {

QWidget* AppServices::createViewCameraPage(WindowShell& shell, const QVariantMap& params, QWidget* parent) {
  return new SessionStatusPage(shell.engine(), WindowType::ViewCamera, params, parent);
}

}  // namespace ui

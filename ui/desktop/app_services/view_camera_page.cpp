// The page of a camera-view tab.
#include "desktop/pages/view_camera_page.h"

#include "common/window_shell.h"
#include "desktop/app_services/app_services.h"

namespace ui {

QWidget* AppServices::createViewCameraPage(WindowShell& shell, const QVariantMap& params, QWidget* parent) {
  return new ViewCameraPage(shell.engine(), params, parent);
}

}  // namespace ui

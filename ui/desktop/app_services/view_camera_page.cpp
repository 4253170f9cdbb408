// The page of a camera-view tab.
#include "desktop/app_services/app_services.h"

namespace ui {

QWidget* AppServices::createViewCameraPage(WindowShell& shell, const QVariantMap& params, QWidget* parent) {
  return ShellServices::createSessionPage(shell, WindowType::ViewCamera, params, parent);
}

}  // namespace ui

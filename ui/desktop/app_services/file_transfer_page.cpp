// The page of a file-transfer tab.
#include "desktop/app_services/app_services.h"

namespace ui {

QWidget* AppServices::createFileTransferPage(WindowShell& shell, const QVariantMap& params, QWidget* parent) {
  return ShellServices::createSessionPage(shell, WindowType::FileTransfer, params, parent);
}

}  // namespace ui

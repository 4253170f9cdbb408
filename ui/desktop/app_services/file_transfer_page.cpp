// The page of a file-transfer tab.
#include "common/window_shell.h"
#include "desktop/app_services/app_services.h"
#include "desktop/pages/file_manager_page.h"

namespace ui {

QWidget* AppServices::createFileTransferPage(WindowShell& shell, const QVariantMap& params, QWidget* parent) {
  return new FileManagerPage(shell.engine(), params, parent);
}

}  // namespace ui

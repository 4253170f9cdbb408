// The page of a terminal tab.
#include "desktop/app_services/app_services.h"

namespace ui {

QWidget* AppServices::createTerminalPage(WindowShell& shell, const QVariantMap& params, QWidget* parent) {
  return ShellServices::createSessionPage(shell, WindowType::Terminal, params, parent);
}

}  // namespace ui

// The page of a terminal tab.
#include "desktop/app_services/app_services.h"

#include "desktop/pages/terminal_page.h"

namespace ui {

QWidget* AppServices::createTerminalPage(WindowShell& shell, const QVariantMap& params, QWidget* parent) {
  return new TerminalPage(shell, params, parent);
}

}  // namespace ui

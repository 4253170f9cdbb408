// The page of a terminal tab.
#include "desktop/pages/terminal_page.h"

#include "desktop/app_services/app_services.h"

namespace ui {

QWidget* AppServices::createTerminalPage(WindowShell& shell, const QVariantMap& params, QWidget* parent) {
  return new TerminalPage(shell, params, parent);
}

}  // namespace ui

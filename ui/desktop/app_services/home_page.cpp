// The main window's body below its title.
#include "desktop/app_services/app_services.h"

namespace ui {

QWidget* AppServices::createHomePage(WindowShell& shell, QWidget* parent) {
  return ShellServices::createHomePage(shell, parent);
}

}  // namespace ui

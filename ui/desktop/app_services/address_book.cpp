// The address book's cache, loaded as the main window starts.
#include "desktop/app_services/app_services.h"

namespace ui {

QCoro::Task<> AppServices::loadAddressBookCache(WindowShell& shell) { return ShellServices::loadAddressBookCache(shell); }

}  // namespace ui

// The address book's cache, loaded as the main window starts.
#include "common/ab_bindings.h"
#include "common/window_shell.h"
#include "desktop/app_services/app_services.h"

namespace ui {

QCoro::Task<> AppServices::loadAddressBookCache(WindowShell& shell) {
  co_await common::windowAbModel(shell.engine()).loadCache();
}

}  // namespace ui

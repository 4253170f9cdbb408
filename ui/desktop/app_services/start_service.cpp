// The main window's start of the service (the server model).
#include "base/engine.h"
#include "common/window_shell.h"
#include "desktop/app_services/app_services.h"
#include "models/model.h"
#include "models/server_model.h"

namespace ui {

QCoro::Task<> AppServices::startService(WindowShell& shell) {
  auto ffi = FFI::global(shell.engine());
  if (!ffi) co_return;
  auto start = ffi->serverModel->startService();
  ffi.reset();
  co_await start;
}

}  // namespace ui

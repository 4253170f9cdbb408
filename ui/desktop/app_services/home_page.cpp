// The main window's body below its title: the home page, whose right pane is
// the connection page with the peer tabs.
#include "base/option_helpers.h"
#include "common/window_shell.h"
#include "desktop/app_services/app_services.h"
#include "desktop/pages/desktop_home_page.h"
#include "generated_bridge/kelvoran_impl.h"

namespace ui {

QWidget* AppServices::createHomePage(WindowShell& shell, QWidget* parent) {
  WindowShell* s = &shell;
  ServiceSwitchCalls calls{
      [s] { return s->core() && s->core()->mainIsInstalled(); },
      [s]() -> QCoro::Task<bool> {
        auto* c = s->core();
        if (c == nullptr) co_return false;
        co_return co_await c->mainCheckSuperUserPermission();
      },
      [s](QString key, bool on) -> QCoro::Task<> {
        auto* c = s->core();
        if (c == nullptr) co_return;
        co_await c->mainSetOption(key.toStdString(), common::bool2option(key, on, c->isCustomClient()).toStdString());
      }};
  return new DesktopHomePage(shell, std::move(calls), parent);
}

}  // namespace ui

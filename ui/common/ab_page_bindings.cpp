#include "common/ab_page_bindings.h"

#include <QDesktopServices>
#include <QUrl>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "base/window_state.h"
#include "common/ab_bindings.h"
#include "common/account_bindings.h"
#include "common/widgets/address_book_page.h"
#include "common/widgets/login.h"
#include "common/widgets/peers_view.h"
#include "common/widgets/session_prompts.h"
#include "models/model.h"
#include "models/peer_tab_model.h"

namespace ui::common {

namespace {
std::string s8(const QString& s) { return s.toStdString(); }
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

QCoro::Task<bool> windowLoginDialog(Engine& engine) {
  auto ffi = FFI::global(engine);
  UserModel* user = ffi ? ffi->userModel.get() : nullptr;
  if (!user) co_return false;
  if (!user->bound()) user->bind(engineUserCalls(engine));
  auto service = engine.registry().tryFind<LoginService>("loginService");
  if (!service) {
    service = std::make_shared<LoginService>(*user, engine.ui().dialogManager(), engine.scheduler(),
                                             engineTranslate(engine), engineLoginCalls(engine));
    engine.registry().put("loginService", service);
  }
  const auto result = co_await service->loginDialog();
  co_return result.value_or(false);
}

AddressBookPage* windowAddressBookPage(Engine& engine, PeersView* peers, PeerViewSettings& settings, QWidget* parent) {
  auto* e = &engine;
  auto ffi = FFI::global(engine);
  AbPageCalls c;
  c.view.model = &windowAbModel(engine);
  c.view.dialogs = &engine.ui().dialogManager();
  c.view.scheduler = &engine.scheduler();
  c.view.tr = engineTranslate(engine);
  c.view.toast = [e](const QString& text) {
    if (QWidget* w = e->window()) showToast(w, e->scheduler(), text);
  };
  c.view.toastError = [e](const QString& text) {
    if (QWidget* w = e->window()) showSessionToast(w, e->scheduler(), text, kToastMs, true);
  };
  PeerTabModel* tabs = ffi->peerTabModel.get();
  c.view.currentTab = [tabs] { return tabs->currentTab(); };
  c.user = ffi->userModel.get();
  c.openLogin = [e] { windowLoginDialog(*e); };
  UserModel* user = c.user;
  c.refreshUser = [user] { user->refreshCurrentUser(); };
  c.hideTagsPanel = &settings.hideAbTagsPanel;
  c.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  if (engine.platformFFI().isBound()) {
    c.isOptionFixed = [e](const QString& k) { return e->platformFFI().ffiBind().mainIsOptionFixed(s8(k)); };
    c.isCustomClient = [e] { return e->platformFFI().ffiBind().isCustomClient(); };
    c.setLocalOption = [e](const QString& k, const QString& v) { e->platformFFI().ffiBind().mainSetLocalOption(s8(k), s8(v)); };
    c.setLocalUiOption = [e](const QString& k, const QString& v) { e->platformFFI().ffiBind().setLocalUiOption(s8(k), s8(v)); };
    c.getApiServer = [e]() -> QCoro::Task<QString> { co_return q(co_await e->platformFFI().ffiBind().mainGetApiServer()); };
    c.panelOptions.mainGetLocalOption = [e](const QString& k) { return q(e->platformFFI().ffiBind().mainGetLocalOption(s8(k))); };
    c.panelOptions.mainSetLocalOption = c.setLocalOption;
  }
  auto* page = new AddressBookPage(std::move(c), peers, parent);
  return page;
}

}  // namespace ui::common

#include "desktop/app_services/app_services.h"

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "base/window_state.h"
#include "common/window_shell.h"
#include "desktop/widgets/tabbar_widget.h"
#include "generated_bridge/bridge_future.h"
#include "generated_bridge/kelvoran_impl.h"

namespace ui {

QCoro::Task<bool> AppServices::confirmCloseTabs(WindowShell& shell) {
  Engine& engine = shell.engine();
  bridge::BridgePromise<bool> answer(&engine.hub());
  CloseConfirmCalls calls;
  if (auto* core = shell.core()) {
    calls.translate = common::engineTranslate(engine);
    calls.customClient = core->isCustomClient();
    Engine* e = &engine;
    calls.mainSetLocalOption = [e](const QString& k, const QString& v) {
      if (e->platformFFI().isBound()) e->platformFFI().ffiBind().mainSetLocalOption(k.toStdString(), v.toStdString());
    };
  }
  closeConfirmDialog(engine.ui().dialogManager(), calls, [answer](bool ok) { answer.complete(ok); });
  co_return co_await answer.future();
}

void AppServices::sessionTabAction(WindowShell& shell, QWidget* page, QString peerId, SessionTabAction action) {
  switch (action) {
    case SessionTabAction::switchToolbar: return switchToolbar(shell, page, peerId);
    case SessionTabAction::restartRemoteDevice: return restartRemoteDevice(shell, page, peerId);
    case SessionTabAction::insertLock: return insertLock(shell, page, peerId);
    case SessionTabAction::insertCtrlAltDel: return insertCtrlAltDel(shell, page, peerId);
    case SessionTabAction::copyFingerprint: return copyFingerprint(shell, page, peerId);
  }
}

QWidget* AppServices::createSessionPage(WindowShell& shell, WindowType kind, const QVariantMap& params,
                                        QWidget* parent) {
  switch (kind) {
    case WindowType::RemoteDesktop: return createRemoteDesktopPage(shell, params, parent);
    case WindowType::ViewCamera: return createViewCameraPage(shell, params, parent);
    case WindowType::FileTransfer: return createFileTransferPage(shell, params, parent);
    case WindowType::PortForward: return createPortForwardPage(shell, params, parent);
    case WindowType::Terminal: return createTerminalPage(shell, params, parent);
    case WindowType::Main:
    case WindowType::Unknown: break;
  }
  return ShellServices::createSessionPage(shell, kind, params, parent);
}

}  // namespace ui

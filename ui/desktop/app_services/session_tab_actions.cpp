// The entries of a session tab's menu that act on its session.
#include "base/engine.h"
#include "base/native_model.h"
#include "common/widgets/session_dialogs.h"
#include "desktop/app_services/app_services.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/model.h"

namespace ui {

void AppServices::switchToolbar(WindowShell& shell, QWidget* page, const QString& peerId) {
  ShellServices::sessionTabAction(shell, page, peerId, SessionTabAction::switchToolbar);
}

// The session shown on the tab's page; without one the base only logs.
static std::shared_ptr<FFI> sessionOfPage(QWidget* page) {
  auto* session = dynamic_cast<common::SessionPage*>(page);
  auto ffi = session ? session->ffi() : nullptr;
  return ffi && !ffi->closed ? ffi : nullptr;
}

void AppServices::restartRemoteDevice(WindowShell& shell, QWidget* page, const QString& peerId) {
  if (auto ffi = sessionOfPage(page)) {
    common::showRestartRemoteDevice(*ffi);
    return;
  }
  ShellServices::sessionTabAction(shell, page, peerId, SessionTabAction::restartRemoteDevice);
}

void AppServices::insertLock(WindowShell& shell, QWidget* page, const QString& peerId) {
  if (auto ffi = sessionOfPage(page)) {
    ffi->engine().platformFFI().ffiBind().sessionLockScreen(ffi->sessionId);
    return;
  }
  ShellServices::sessionTabAction(shell, page, peerId, SessionTabAction::insertLock);
}

void AppServices::insertCtrlAltDel(WindowShell& shell, QWidget* page, const QString& peerId) {
  if (auto ffi = sessionOfPage(page)) {
    ffi->engine().platformFFI().ffiBind().sessionCtrlAltDel(ffi->sessionId);
    return;
  }
  ShellServices::sessionTabAction(shell, page, peerId, SessionTabAction::insertCtrlAltDel);
}

void AppServices::copyFingerprint(WindowShell& shell, QWidget* page, const QString& peerId) {
  ShellServices::sessionTabAction(shell, page, peerId, SessionTabAction::copyFingerprint);
}

}  // namespace ui

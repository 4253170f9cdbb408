// The entries of a session tab's menu that act on its session.
#include "desktop/app_services/app_services.h"

namespace ui {

void AppServices::switchToolbar(WindowShell& shell, QWidget* page, const QString& peerId) {
  ShellServices::sessionTabAction(shell, page, peerId, SessionTabAction::switchToolbar);
}

void AppServices::restartRemoteDevice(WindowShell& shell, QWidget* page, const QString& peerId) {
  ShellServices::sessionTabAction(shell, page, peerId, SessionTabAction::restartRemoteDevice);
}

void AppServices::insertLock(WindowShell& shell, QWidget* page, const QString& peerId) {
  ShellServices::sessionTabAction(shell, page, peerId, SessionTabAction::insertLock);
}

void AppServices::insertCtrlAltDel(WindowShell& shell, QWidget* page, const QString& peerId) {
  ShellServices::sessionTabAction(shell, page, peerId, SessionTabAction::insertCtrlAltDel);
}

void AppServices::copyFingerprint(WindowShell& shell, QWidget* page, const QString& peerId) {
  ShellServices::sessionTabAction(shell, page, peerId, SessionTabAction::copyFingerprint);
}

}  // namespace ui

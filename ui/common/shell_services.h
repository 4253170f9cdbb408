// ShellServices: what the shell calls of the models and pages that the rest
// of the app provides - the session-less models started with the main
// window, the session windows' overlay positions and input source, and the
// pages inside the windows. The defaults do nothing and show placeholder
// pages with the peer ID and the session kind. The app runs AppServices
// (desktop/app_services), which the home, session, account and settings
// parts of the app fill in; tests may install others (AppShell::setServices).
#pragma once

#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "base/consts.h"

namespace ui {

class WindowShell;

// The entries of a session tab's menu that act on its session.
enum class SessionTabAction { switchToolbar, restartRemoteDevice, insertLock, insertCtrlAltDel, copyFingerprint };

class ShellServices {
 public:
  virtual ~ShellServices() = default;

  // Main window start-up, called in this order after the connect status.
  virtual QCoro::Task<> startService(WindowShell&) { co_return; }          // ServerModel.startService
  virtual QCoro::Task<> loadAddressBookCache(WindowShell&) { co_return; }  // AbModel.loadCache
  virtual QCoro::Task<> loadGroupCache(WindowShell&) { co_return; }        // GroupModel.loadCache
  virtual void refreshCurrentUser(WindowShell&) {}                         // UserModel.refreshCurrentUser, not awaited
  // Remote-desktop and camera windows, before their first tab.
  virtual void loadDraggablePositions(WindowShell&) {}                     // DraggablePositions.load
  virtual void initInputSource(WindowShell&) {}                            // mainInitInputSource and its cache

  // Closing session tabs. The close-all confirmation (true: close them
  // all; the default does without asking, the app asks with the tab bar's
  // confirmation dialog) and the end-of-connection audit dialog of one peer
  // (true: the user cancelled, the tab stays; the default asks for the note
  // when the page holds a session that wants one).
  virtual QCoro::Task<bool> confirmCloseTabs(WindowShell&) { co_return true; }
  virtual QCoro::Task<bool> auditDialogCancelled(WindowShell& shell, QString peerId);
  // An entry of a session tab's menu. The default flips the page's
  // "toolbarHidden" and copies its "fingerprint"; the others are the session
  // page's and only logged here.
  virtual void sessionTabAction(WindowShell& shell, QWidget* page, QString peerId, SessionTabAction action);

  // The page of one session tab; the default is a placeholder. The window
  // reads these properties of a page: "display" (int, the display its
  // session shows), "cachedSessionData" (text, the session's cached peer
  // data), "peerInfo" (map, set once the peer information arrived: the tab
  // menu opens only then), "toolbarHidden" and "viewOnly" (bools),
  // "fingerprint" (text), "remoteRect" (rectangle of the remote displays,
  // unset while unknown), "canvas" and "cursorCoords" (maps of the
  // window coordinates); a page slot "refreshCursor()" is run before they are read.
  // It sets "peerId", "sessionId" and "closeSessionOnDispose" (false once
  // the session moved to another window).
  virtual QWidget* createSessionPage(WindowShell& shell, WindowType kind, const QVariantMap& params, QWidget* parent);
  // The body of the main window below its title; the default is an ID field and Connect.
  virtual QWidget* createHomePage(WindowShell& shell, QWidget* parent);
  // The connection-manager window's page; the default is a placeholder.
  virtual QWidget* createServerPage(WindowShell& shell, QWidget* parent);
};

}  // namespace ui

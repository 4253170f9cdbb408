// AppServices: the app's ShellServices, installed by every window's shell at
// start. Each hook is one method, defined in a file of its own in this folder
// (home_page.cpp, remote_desktop_page.cpp, user_model.cpp, ...): the part of
// the app that provides a hook fills in that method in that file and leaves
// the others alone. A method not filled in yet keeps the ShellServices
// default (placeholder pages, models that start with nothing).
#pragma once

#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "base/consts.h"
#include "common/shell_services.h"

namespace ui {

class WindowShell;

class AppServices : public ShellServices {
 public:
  // Main window start-up (server_model.cpp, address_book.cpp, group_model.cpp, user_model.cpp).
  QCoro::Task<> startService(WindowShell& shell) override;
  QCoro::Task<> loadAddressBookCache(WindowShell& shell) override;
  QCoro::Task<> loadGroupCache(WindowShell& shell) override;
  void refreshCurrentUser(WindowShell& shell) override;
  // Remote-desktop and camera windows, before their first tab (session_input.cpp).
  void loadDraggablePositions(WindowShell& shell) override;
  void initInputSource(WindowShell& shell) override;

  // The tab bar's confirmation dialog (app_services.cpp).
  QCoro::Task<bool> confirmCloseTabs(WindowShell& shell) override;

  // One method per entry of a session tab's menu (session_tab_actions.cpp).
  void sessionTabAction(WindowShell& shell, QWidget* page, QString peerId, SessionTabAction action) override;
  virtual void switchToolbar(WindowShell& shell, QWidget* page, const QString& peerId);
  virtual void restartRemoteDevice(WindowShell& shell, QWidget* page, const QString& peerId);
  virtual void insertLock(WindowShell& shell, QWidget* page, const QString& peerId);
  virtual void insertCtrlAltDel(WindowShell& shell, QWidget* page, const QString& peerId);
  virtual void copyFingerprint(WindowShell& shell, QWidget* page, const QString& peerId);

  // One method per session window kind, each in the file of its page
  // (remote_desktop_page.cpp, ...); createSessionPage picks by kind.
  QWidget* createSessionPage(WindowShell& shell, WindowType kind, const QVariantMap& params, QWidget* parent) override;
  virtual QWidget* createRemoteDesktopPage(WindowShell& shell, const QVariantMap& params, QWidget* parent);
  virtual QWidget* createViewCameraPage(WindowShell& shell, const QVariantMap& params, QWidget* parent);
  virtual QWidget* createFileTransferPage(WindowShell& shell, const QVariantMap& params, QWidget* parent);
  virtual QWidget* createPortForwardPage(WindowShell& shell, const QVariantMap& params, QWidget* parent);
  virtual QWidget* createTerminalPage(WindowShell& shell, const QVariantMap& params, QWidget* parent);

  // The main window's body below its title (home_page.cpp).
  QWidget* createHomePage(WindowShell& shell, QWidget* parent) override;
  // The connection-manager window's page (server_page.cpp).
  QWidget* createServerPage(WindowShell& shell, QWidget* parent) override;
};

}  // namespace ui

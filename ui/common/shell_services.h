// ShellServices: what the shell calls of the models and pages that the rest
// of the app provides - the session-less models started with the main
// window, the session windows' overlay positions and input source, and the
// pages inside the windows. The defaults do nothing and show placeholder
// pages with the peer ID and the session kind; the home, session, account
// and settings parts of the app replace them (AppShell::setServices).
#pragma once

#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "consts.h"

namespace ui {

class AppShell;

class ShellServices {
 public:
  virtual ~ShellServices() = default;

  // Main window start-up, called in this order after the connect status.
  virtual QCoro::Task<> startService(AppShell&) { co_return; }          // ServerModel.startService
  virtual QCoro::Task<> loadAddressBookCache(AppShell&) { co_return; }  // AbModel.loadCache
  virtual QCoro::Task<> loadGroupCache(AppShell&) { co_return; }        // GroupModel.loadCache
  virtual void refreshCurrentUser(AppShell&) {}                         // UserModel.refreshCurrentUser, not awaited
  // Remote-desktop and camera windows, before their first tab.
  virtual void loadDraggablePositions(AppShell&) {}                     // DraggablePositions.load
  virtual void initInputSource(AppShell&) {}                            // mainInitInputSource and its cache

  // The page of one session tab; the default is a placeholder.
  virtual QWidget* createSessionPage(AppShell& shell, WindowType kind, const QVariantMap& params, QWidget* parent);
  // The body of the main window below its title; the default is an ID field and Connect.
  virtual QWidget* createHomePage(AppShell& shell, QWidget* parent);
};

}  // namespace ui

// SessionTabWindow: the root of a session window (remote desktop, camera,
// file transfer, port forward, terminal). Each session is a tab keyed by its
// peer ID; the window answers the inter-window methods of its kind and
// closes itself when its last tab goes. The pages inside the tabs are
// placeholders that show the peer ID and the session kind until their own
// pages exist.
#pragma once

#include <QJsonObject>
#include <QTabWidget>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "consts.h"

namespace ui {

class AppShell;

class SessionTabWindow : public QWidget {
  Q_OBJECT
 public:
  SessionTabWindow(AppShell& shell, WindowType kind, const QVariantMap& startMap);

  WindowType kind() const { return _kind; }
  QTabWidget* tabs() const { return _tabs; }
  QStringList peerIds() const;
  int tabCount() const { return _tabs->count(); }

  // An inter-window call to this window; the value is the reply.
  QCoro::Task<QVariant> handleCall(QString method, QVariant arguments);
  // Adds a tab for a session (or selects the peer's tab); false when the map has no "id".
  bool addSession(const QJsonObject& params);
  void closeTab(int index);
  // The window's close button: clears the tabs and hides the window.
  QCoro::Task<> windowCloseRequested();

 private:
  void startClosingLoop();
  void hideAndReport();

  AppShell& _shell;
  WindowType _kind;
  QTabWidget* _tabs;
};

QString sessionKindLabel(WindowType kind);
// "new_remote_desktop" and the others: the method that adds a session to a window of the kind.
QString newSessionMethod(WindowType kind);

}  // namespace ui

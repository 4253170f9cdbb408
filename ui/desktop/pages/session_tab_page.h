// SessionTabWindow: the root of a session window (remote desktop, camera,
// file transfer, port forward, terminal). Each session is a tab keyed by its
// peer ID; the window answers the inter-window methods of its kind and
// closes itself when its last tab goes. The pages inside the tabs are
// placeholders that show the peer ID and the session kind until their own
// pages exist.
#pragma once

#include <QJsonObject>
#include <QVariant>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "base/consts.h"
#include "desktop/widgets/tabbar_widget.h"

namespace ui {

class WindowShell;
class Engine;

// The tab menu of a session: what it shows depends on these.
struct SessionTabMenuState {
  WindowType kind = WindowType::RemoteDesktop;
  int tabCount = 1;
  bool toolbarHidden = false;
  bool viewOnly = false;
  // The session's peer information: "platform", "permissions" (a map of
  // bools, a missing one allows) and "sas_enabled".
  QVariantMap peerInfo;
};
struct SessionTabMenuActions {
  std::function<void()> switchToolbar, moveTabToNewWindow, restartRemoteDevice, insertLock, insertCtrlAltDel,
      copyFingerprint, close;
};
// In order: the toolbar switch, "Move tab to new window" with more than one
// tab, the remote desktop's restart and key entries as the peer allows, a
// divider, "Copy Fingerprint" and "Close". Texts are translated.
std::vector<MenuEntry> sessionTabMenuEntries(const SessionTabMenuState& state, const SessionTabMenuActions& actions,
                                             const std::function<QString(const QString&)>& translate = {});
// The tab menu's look: 20-pixel entries, 12-pixel dividers, accent 0xFF2C8CFF.
MenuConfig sessionTabMenuConfig();

class SessionTabWindow : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QStringList peerIds READ peerIds)
  Q_PROPERTY(int remoteCount READ remoteCount NOTIFY remoteCountChanged)
 public:
  SessionTabWindow(WindowShell& shell, WindowType kind, const QVariantMap& startMap);
  // The bar goes before the controller it listens to.
  ~SessionTabWindow() override;

  WindowType kind() const { return _kind; }
  // The window's tabs (keyed by peer ID) and their bar, which is also the title bar.
  DesktopTabController& controller() { return _controller; }
  DesktopTab* tabView() const { return _view; }
  QStringList peerIds() const;
  int tabCount() const { return _controller.length(); }
  int currentIndex() const { return _controller.selected(); }
  QWidget* pageAt(int index) const;

  // An inter-window call to this window; the value is the reply.
  QCoro::Task<QVariant> handleCall(QString method, QVariant arguments);
  // Adds a tab for a session (or selects the peer's tab); false when the map has no "id".
  bool addSession(const QJsonObject& params);
  void closeTab(int index);
  // A tab's close button: offers the audit dialog, then closes the tab unless cancelled.
  QCoro::Task<> requestCloseTab(QString peerId);
  // The tab menu's "Move tab to new window": asks the main window to open
  // the peer's session in a new window of this kind.
  void moveTabToNewWindow(const QString& peerId);
  // The window's close button: asks (the audit dialog for one tab, the
  // close-all confirmation for several while "enable-confirm-closing-tabs"
  // is on); on yes clears the tabs and hides the window.
  QCoro::Task<> windowCloseRequested();
  // The right-click menu of a peer's tab; none until the session's peer
  // information has arrived (the page's "peerInfo").
  QWidget* buildTabMenu(const QString& peerId, QWidget* overlay, std::function<void()> close);

  // A terminal window's tabs are its terminals, keyed by peer ID, "_" and
  // the terminal id. Adds one for a peer (the next id when none is given;
  // a given id moves the counter past it when moveCounter is set).
  bool addTerminal(const QJsonObject& params, bool moveCounter);
  // Closes every tab, then the window (the session's connection ended).
  void closeFromConnection();

  // The window's count of remote sessions: set to the number of tabs after
  // every call that may change it and after each removal.
  int remoteCount() const { return _remoteCount; }

 signals:
  void remoteCountChanged(int count);

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QCoro::Task<QVariant> answerCall(QString method, QVariant arguments);
  QCoro::Task<QVariant> remoteWindowCoords();
  void setRemoteCount(int count);
  QWidget* pageOf(const QString& peerId) const;
  QString tabLabel(const QString& peerId) const;
  QCoro::Task<bool> mayCloseWindow();
  void startClosingLoop();
  void hideAndReport();
  void removeAllTabs();

  WindowShell& _shell;
  Engine& _engine;
  WindowType _kind;
  DesktopTabController _controller;
  DesktopTab* _view;
  bool _closing = false;  // a close is on its way (frame, answer, full screen)
  ScopedTimer _closingLoop;
  int _remoteCount = 1;
  int64_t _nextTerminalId = 1;
  void restoreTerminals(const QString& arguments);
  QWidget* buildTerminalTabMenu(const QString& key, QWidget* overlay, std::function<void()> close);
};

DesktopTabType desktopTabTypeOf(WindowType kind);

// A start map's "session_id": the lower-case form of a valid UUID, else empty.
QString validSessionId(const QVariant& value);
// "new_remote_desktop" and the others: the method that adds a session to a window of the kind.
QString newSessionMethod(WindowType kind);

}  // namespace ui

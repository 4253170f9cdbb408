// The connection-manager window's page: DesktopServerPage frames the
// ConnectionManager, which shows "Waiting" under a small title bar while no
// client is listed, and otherwise a tab per incoming client over the side
// page (that client's chat, or its file-transfer log) and the selected
// client's ConnectionCard (accept, refuse, permissions, voice call,
// elevation, disconnect). Every control of a card and every chat send goes
// through the server model's click-time check.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "base/scheduler.h"
#include "base/state_model.h"
#include "common/common.h"

class QLabel;
class QStackedLayout;
class QStackedWidget;

namespace ui {

class ChatModel;
class CmFileModel;
class DesktopTab;
class DesktopTabController;
class Engine;
class FFI;
class ServerModel;
class WindowShell;
struct Client;

// The widths of the side page and of the main panel in a window W wide
// (the side page 0 when it is not drawn).
struct CmPageWidths {
  int side = 0;
  int panel = 0;
  bool operator==(const CmPageWidths&) const = default;
};
CmPageWidths cmPageWidths(int width);

// What the page's parts share: the window, the global container's models
// and the selection hook.
struct CmContext {
  WindowShell& shell;
  std::shared_ptr<FFI> ffi;
  common::CoreTranslate tr;
  std::function<void(const QString& key)> onSelected;
  std::function<void()> closeWindow;
  std::function<void()> minimizeWindow;
  // Keeps what waits for a click-time check (the page).
  QPointer<QObject> page;
  Engine& engine() const;
  ServerModel& server() const;
  ChatModel& chat() const;
  Scheduler& scheduler() const;
  QString t(const QString& key) const;
  // Runs action when the click on connection id passes the click-time check.
  void checkClickTime(int id, std::function<void()> action) const;
};

// The page of one client's tab.
class ConnectionCard : public QWidget {
 public:
  ConnectionCard(std::shared_ptr<CmContext> context, int connId, QWidget* parent = nullptr);
  ~ConnectionCard() override;
  int connId() const { return _id; }
  int connectedSeconds() const { return _connectedSeconds.get(); }
  void rebuild();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  std::shared_ptr<Client> client() const;
  QString lookOf(const Client& c) const;
  void clientsChanged();
  QWidget* header(Client& c);
  QWidget* privilegeBoard(Client& c);
  QWidget* controlPanel(Client& c);
  QCoro::Task<> showAudioInputMenu(QPoint at);
  QCoro::Task<> closeDisconnected();
  void tick();

  std::shared_ptr<CmContext> _ctx;
  int _id;
  Observable<int> _connectedSeconds{0};
  ScopedTimer _timer;
  QWidget* _body = nullptr;
  QLabel* _time = nullptr;
  QString _builtLook;            // what the body was built from
  bool _rebuildOnRelease = false;  // a change waits for a pressed button's release
  bool _shownOnce = false;
  std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

// The file-transfer log of the selected connection.
class FileTransferLogPage : public QWidget {
 public:
  FileTransferLogPage(CmFileModel& model, common::CoreTranslate tr, QWidget* parent = nullptr);
  ~FileTransferLogPage() override;
  void rebuild();

 private:
  CmFileModel& _model;
  common::CoreTranslate _tr;
  size_t _listener = 0;
  QWidget* _content = nullptr;
  std::shared_ptr<const bool> _alive;
};

class ConnectionManager : public QWidget {
 public:
  ConnectionManager(std::shared_ptr<CmContext> context, QWidget* parent = nullptr);
  ~ConnectionManager() override;

  DesktopTab* tabView() const { return _tabs; }
  QWidget* sidePage() const { return _side; }
  QWidget* mainPanel() const { return _panel; }
  QWidget* sideContent() const { return _sideContent; }
  // The tab bar's window-close button: closes at once with fewer than two
  // tabs, else after the confirmation unless "enable-confirm-closing-tabs" is "N".
  QCoro::Task<bool> handleWindowCloseButton();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void refresh();
  void styleChatWith();
  void layoutArea();
  void rebuildSide();

  std::shared_ptr<CmContext> _ctx;
  QStackedLayout* _stack = nullptr;
  QWidget* _waiting = nullptr;
  QWidget* _clients = nullptr;
  DesktopTab* _tabs = nullptr;
  QWidget* _area = nullptr;
  QWidget* _side = nullptr;
  QWidget* _panel = nullptr;
  QWidget* _sideContent = nullptr;
  QLabel* _chatWith = nullptr;  // over the chat: whom it is with
  std::optional<std::pair<int, bool>> _sideShows;  // connection ID, file log
  size_t _tabsListener = 0;
  bool _wasInactive = false;
  std::shared_ptr<Observable<bool>> _mainBlock = std::make_shared<Observable<bool>>(false);
  std::shared_ptr<Observable<bool>> _sidePageBlock = std::make_shared<Observable<bool>>(false);
};

class DesktopServerPage : public QWidget {
 public:
  DesktopServerPage(WindowShell& shell, QWidget* parent = nullptr);
  ~DesktopServerPage() override;
  ConnectionManager* connectionManager() const { return _cm; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  // The window closes: every connection is closed, then the process ends.
  QCoro::Task<> onWindowClose();

  std::shared_ptr<CmContext> _ctx;
  bool _closing = false;
  bool _terminating = false;  // the host ends the process: the window may close
  ConnectionManager* _cm = nullptr;
};

}  // namespace ui

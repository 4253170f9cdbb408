// ConnectionPage: where the user starts an outgoing session - the remote-ID
// card (the ID shown in groups of digits, known peers suggested while
// typing, "Connect" and the menu of other session kinds with "Request
// approval"), the peer tabs below it and, unless the build is outgoing
// only, OnlineStatusWidget: this Mac's service status with its 1 s poll,
// which also feeds the window's service status and video connection count.
#pragma once

#include <memory>

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include "base/connect_status.h"
#include "base/state_model.h"
#include "common/common.h"
#include "common/links.h"
#include "common/periodic.h"
#include "common/service_switch.h"
#include "common/widgets/autocomplete.h"
#include "common/widgets/peer_tab_page.h"
#include "desktop/widgets/peer_card_menu.h"
#include "desktop/widgets/popup_menu.h"

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QToolButton;

namespace ui {

class WindowShell;

// The status line's texts and dot by state (keys, translated when shown).
struct OnlineStatusLook {
  QString textKey;
  QColor dot;
  bool startLink = false;
  bool setupLink = false;
};
OnlineStatusLook onlineStatusLook(bool serviceStopped, SvcStatus status, bool usingPublicServer);

class OnlineStatusWidget : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPollMs = 1000;
  // incomingOnly: the layout of the incoming-only window's left pane.
  OnlineStatusWidget(WindowShell& shell, ServiceSwitchCalls serviceCalls, QWidget* parent = nullptr,
                     bool incomingOnly = false);
  ~OnlineStatusWidget() override;
  // One pass of the poll (callbacks: an unanswered call leaves nothing behind).
  void updateStatus();
  // Run each time the status text is built.
  std::function<void()> onStatusBuilt;

 private:
  void redraw();

  WindowShell& _shell;
  ServiceSwitchCalls _serviceCalls;
  std::shared_ptr<Observable<bool>> _serviceStopped;
  Observable<bool> _usingPublicServer{true};
  PeriodicTimer _statusTimer;
  ConnectStatusReader _connectStatus;
  QLabel* _dot = nullptr;
  QLabel* _text = nullptr;
  QLabel* _startLink = nullptr;
  QLabel* _setupLink = nullptr;
  bool _incomingOnly = false;  // two rows, no setup link
  std::vector<std::pair<Observable<SvcStatus>*, size_t>> _statusListens;
  size_t _stopListen = 0, _publicListen = 0;
  std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

// The options list under the ID field: our own popup (its heights and
// filtering are the field's rules, not a completer's).
class AutocompletePopup : public QFrame {
  Q_OBJECT
 public:
  explicit AutocompletePopup(QWidget* parent);
  // Shows the options (none: hidden); loading shows a progress line.
  void setOptions(PeerList options, bool loading);
  const PeerList& options() const { return _options; }
  QListView* list() const { return _list; }
  // Runs when a tile is tapped.
  std::function<void(const PeerPtr& peer)> onSelect;

 private:
  QListView* _list = nullptr;
  QLabel* _loading = nullptr;
  class Model;
  Model* _model = nullptr;
  PeerList _options;
};

// The session kind of a connect action (none: remote desktop).
struct ConnectFlags {
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  bool isTcpTunneling = false;
};

class ConnectionPage : public QWidget, public PeerTabMenus {
  Q_OBJECT
 public:
  ConnectionPage(WindowShell& shell, ServiceSwitchCalls serviceCalls, QWidget* parent = nullptr);
  ~ConnectionPage() override;

  void onConnect(ConnectFlags flags = {}, QString loginMethod = {});

  common::IDTextEditingController& idController() const { return *_idController; }
  QLineEdit* idField() const { return _idField; }
  AutocompletePopup* optionsPopup() const { return _popup; }
  AllPeersLoader& allPeersLoader() const { return *_loader; }
  PeerTabPage* peerTabPage() const { return _tabPage; }
  OnlineStatusWidget* onlineStatus() const { return _status; }
  // The entries of the other-kinds menu, as (label, action) with the
  // "Request approval" sub-menu last.
  void openKindsMenu(QPoint globalPos);

  // What the peer cards' menus use; the menu last opened (none once closed).
  const PeerCardContext& cardContext();
  PopupMenu* cardMenu() const { return _cardMenu; }

  // PeerTabMenus
  void showCardMenu(const PeerPtr& peer, int tab, QPoint globalPos) override;
  void showViewMenu(QPoint globalPos) override;
  void showSortMenu(QPoint globalPos) override;
  void showVisibleTabsMenu(QPoint globalPos) override;
  void confirmDelete(const QString& title, std::function<QCoro::Task<>()> onOk) override;
  void toast(const QString& text) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void updateOptions(const QString& text);
  void onFocusChanged(bool focused);
  QString translated(const QString& key) const;
  QWidget* overlay() const;
  // alignRight: globalPos is the menu's top right corner.
  PopupMenu* menuAt(std::vector<MenuEntry> entries, QPoint globalPos, std::function<void()> onClosed = {},
                    bool alignRight = false);
  PeerCardContext makeCardContext();

  WindowShell& _shell;
  std::shared_ptr<FFI> _ffi;
  std::shared_ptr<common::IDTextEditingController> _idController;
  std::unique_ptr<AllPeersLoader> _loader;
  QLineEdit* _idField = nullptr;
  QPushButton* _connect = nullptr;
  QToolButton* _kinds = nullptr;
  AutocompletePopup* _popup = nullptr;
  PeerTabPage* _tabPage = nullptr;
  OnlineStatusWidget* _status = nullptr;
  Observable<bool> _menuOpen{false};
  // The suggestions stay shut (a session started, a peer was picked) until the user types.
  bool _optionsClosed = false;
  PeerCardContext _cards;
  QPointer<PopupMenu> _cardMenu;
  std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

// True for the left Shift key by its native key code (macOS and X11 codes).
bool isLeftShiftKey(const class QKeyEvent& event);

}  // namespace ui

// DesktopHomePage: the main window's first tab. The left pane says how
// others reach this Mac (ID, one-time password) and carries one help card
// at a time (new version, core error, missing permissions, the background
// service, or the quit button of an incoming-only build); the right pane is
// the connection page. A 1 s poll follows the core's error, the
// "stop-service" option (registered as an observable for the status line)
// and the permissions the user went to grant.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include "base/scheduler.h"
#include "base/state_model.h"
#include "common/periodic.h"
#include "common/service_switch.h"

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace ui {

class ConnectionPage;
class Engine;
class FFI;
class OnlineStatusWidget;
class WindowShell;
namespace common {
class RemoteBlock;
}  // namespace common
namespace bridge {
class KelvoranImpl;
}

// The help cards, in their order of precedence.
enum class HelpCard { none, newVersion, coreError, screenRecording, accessibility, inputMonitoring, installDaemon, quit };
QString helpCardName(HelpCard card);  // "newVersion", ... ("" for none)

// What the card rules read; the core's answers are asked only when a rule
// gets that far (the sync calls run on every build).
struct HelpCardFacts {
  bool customClient = false;
  bool outgoingOnly = false;
  bool incomingOnly = false;
  QString releaseUrl;
  bool updateCardClosed = false;
  QString errorText;
  bool serviceStopped = false;
  std::function<QString()> uriPrefix;
  std::function<bool()> installed;
  std::function<bool()> canScreenRecording;
  std::function<bool()> processTrusted;
  std::function<bool()> canInputMonitoring;
  std::function<bool()> installedDaemon;
};
HelpCard pickHelpCard(const HelpCardFacts& facts);

// Whether the one-time password may be refreshed and copied.
bool passwordRefreshRule(const QString& approveMode, const QString& verificationMethod);

class DesktopHomePage : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPollMs = 1000;
  static constexpr int kResizeDelayMs = 300;
  DesktopHomePage(WindowShell& shell, ServiceSwitchCalls serviceCalls, QWidget* parent = nullptr);
  ~DesktopHomePage() override;

  HelpCard helpCard() const { return _card; }
  QWidget* leftPane() const { return _leftColumn; }
  ConnectionPage* connectionPage() const { return _connection; }
  QString errorText() const { return _errorText; }
  bool blockInput() const { return _blockInput->get(); }
  // Rebuilds the help card (also run on every change it observes).
  void buildHelpCards();
  // Incoming-only builds: the window follows the measured left pane.
  void updateWindowSize();
  // One pass of the poll.
  void poll();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Tab and Shift+Tab go through the page in reading order: the left pane
  // top down, then the connection page top down (its status line last).
  bool focusNextPrevChild(bool next) override;

 private:
  std::vector<QWidget*> focusStops() const;
  QWidget* buildLeftPane();
  QWidget* buildTip();
  QWidget* buildIDBoard();
  QWidget* buildPasswordBoard();
  void buildPasswordBoard2();
  QWidget* buildInstallCard(const QString& title, const QString& content, const QString& button,
                            std::function<void()> action, bool closeButton = false, const QString& help = {},
                            const QString& link = {});
  void closeCard();
  void refreshServer();
  void scheduleWindowSize();
  QSize measuredLeftPane() const;
  void checkPermissionFlags();
  void reevaluateBlock();
  bool isInHomePage() const;
  QString translated(const QString& key) const;
  bridge::KelvoranImpl* core() const;

  WindowShell& _shell;
  Engine& _engine;
  ServiceSwitchCalls _serviceCalls;
  std::shared_ptr<FFI> _ffi;
  std::shared_ptr<Observable<bool>> _serviceStopped;
  std::shared_ptr<Observable<bool>> _blockInput = std::make_shared<Observable<bool>>(false);
  bool _leftApplication = false;  // the application went to the background since the last check
  QString _errorText;
  bool _screenRecordingRequested = false;
  bool _accessibilityRequested = false;
  bool _inputMonitoringRequested = false;
  bool _updateCardClosed = false;
  HelpCard _card = HelpCard::none;
  PeriodicTimer _pollTimer;
  ScopedTimer _resizeTimer;
  QWidget* _leftPaneFrame = nullptr;
  QWidget* _leftColumn = nullptr;
  QScrollArea* _leftScroll = nullptr;
  QLineEdit* _idField = nullptr;
  QWidget* _passwordBoard = nullptr;
  // The board's field and what its buttons were made for (refresh, edit).
  QPointer<QLineEdit> _passwordField;
  std::pair<bool, bool> _passwordBoardShape{false, false};
  QWidget* _cardSlot = nullptr;
  common::RemoteBlock* _block = nullptr;  // around the page's row, with a core
  ConnectionPage* _connection = nullptr;
  OnlineStatusWidget* _status = nullptr;
  size_t _stopListen = 0, _releaseListen = 0;
  std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

}  // namespace ui

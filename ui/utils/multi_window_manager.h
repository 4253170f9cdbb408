// KelvoranMultiWindowManager: one per window engine. The main window's
// instance owns the session windows - their lists per kind, which are shown
// (active) and which are hidden for reuse - opens sessions as tabs of an
// existing window or in windows of their own, and closes them all when the
// UI ends; in a session window it only calls the main window.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <QJsonObject>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <qcoro/qcorotask.h>

#include "base/consts.h"
#include "generated_bridge/wait_gone.h"
#include "models/window_coords.h"

namespace ui {

class WindowShell;

// The reply of the window that was called; none when no window was called.
struct MultiWindowCallResult {
  std::optional<QVariant> msg;
};

class KelvoranMultiWindowManager {
 public:
  explicit KelvoranMultiWindowManager(WindowShell& shell) : _shell(shell) {}

  using ActiveWindowCallback = std::function<QCoro::Task<>(std::set<int64_t>)>;

  QCoro::Task<MultiWindowCallResult> call(WindowType kind, QString method, QVariant arguments);
  QCoro::Task<MultiWindowCallResult> newRemoteDesktop(QString peerId, std::optional<bool> forceRelay,
                                                      QString loginMethod, std::optional<QString> password,
                                                      std::optional<bool> isSharedPassword = {},
                                                      std::optional<QString> switchUuid = {});
  QCoro::Task<MultiWindowCallResult> newFileTransfer(QString peerId, std::optional<bool> forceRelay, QString loginMethod,
                                                     std::optional<QString> password,
                                                     std::optional<bool> isSharedPassword = {},
                                                     std::optional<QString> connToken = {});
  QCoro::Task<MultiWindowCallResult> newViewCamera(QString peerId, std::optional<bool> forceRelay, QString loginMethod,
                                                   std::optional<QString> password,
                                                   std::optional<bool> isSharedPassword = {},
                                                   std::optional<QString> connToken = {});
  QCoro::Task<MultiWindowCallResult> newPortForward(QString peerId, bool isRDP, std::optional<bool> forceRelay,
                                                    QString loginMethod, std::optional<QString> password,
                                                    std::optional<bool> isSharedPassword = {},
                                                    std::optional<QString> connToken = {});
  QCoro::Task<MultiWindowCallResult> newTerminal(QString peerId, std::optional<bool> forceRelay, QString loginMethod,
                                                 std::optional<QString> password,
                                                 std::optional<bool> isSharedPassword = {},
                                                 std::optional<QString> connToken = {});
  QCoro::Task<int64_t> newSessionWindow(WindowType kind, QString peerId, QString startJson, bool withScreenRect);

  QCoro::Task<> registerActiveWindow(int64_t windowId);
  QCoro::Task<> unregisterActiveWindow(int64_t windowId);
  void registerActiveWindowListener(ActiveWindowCallback callback) { _activeWindowCallbacks.push_back(std::move(callback)); }

  QCoro::Task<> closeAllSubWindows();
  void clearWindowType(WindowType kind);

  QCoro::Task<> openMonitorSession(int64_t windowId, QString peerId, int display, int displayCount,
                                   std::optional<QRectF> screenRect, int windowType);
  QCoro::Task<> moveTabToNewWindow(int64_t windowId, QString peerId, QString sessionId, WindowType kind);
  QCoro::Task<QStringList> getOtherRemoteWindowCoords(int64_t windowId);
  // In a session window: the other remote-desktop windows' coordinates,
  // through the main window. Items that do not decode are skipped.
  QCoro::Task<std::vector<RemoteWindowCoords>> getOtherRemoteWindowCoordsFromMain();

  const std::set<int64_t>& activeWindows() const { return _activeWindows; }
  const std::set<int64_t>& inactiveWindows() const { return _inactiveWindows; }
  // The session windows of a kind, oldest first (Main: just 0).
  std::vector<int64_t> windowsOf(WindowType kind) const;

 private:
  QCoro::Task<MultiWindowCallResult> newSession(WindowType kind, QString method, QString peerId,
                                                std::optional<bool> forceRelay, std::optional<bool> isSharedPassword,
                                                QString loginMethod, std::optional<QString> password,
                                                std::optional<QString> switchUuid, std::optional<bool> isRDP,
                                                std::optional<QString> connToken);
  QCoro::Task<MultiWindowCallResult> newSessionIn(bool openInTabs, WindowType kind, QString method, QString peerId,
                                                  QString startJson, std::optional<QRectF> screenRect = {});
  QCoro::Task<> closeWindows(WindowType kind);
  QCoro::Task<> runCallbacks();
  std::vector<int64_t>* listOf(WindowType kind);

  WindowShell& _shell;
  std::set<int64_t> _inactiveWindows;
  std::set<int64_t> _activeWindows;
  std::vector<ActiveWindowCallback> _activeWindowCallbacks;
  // Per kind, the window being made: a session asked for meanwhile waits for
  // it to be listed, and then opens in it as a tab.
  std::map<WindowType, OnceWait<int64_t>> _making;
  std::vector<int64_t> _remoteDesktopWindows, _fileTransferWindows, _viewCameraWindows, _portForwardWindows,
      _terminalWindows;
};

}  // namespace ui

// The small dialogs of one remote session: switching sides, restarting the
// remote device, the audit note, the remote OS password, elevation and the
// wait for the remote UAC prompt, the trackpad speed, the note asked when a
// connection ends (sent to the API server's "/api/audit") and the custom
// image quality. Each is an overlay of the session's dialog manager.
#pragma once

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "common/common.h"
#include "common/widgets/dialog.h"

class QLabel;

namespace ui {
class Engine;
class Scheduler;
class DesktopTabController;
namespace bridge {
class KelvoranImpl;
}
namespace http {
class HttpService;
}
}  // namespace ui

namespace ui::common {

// What the dialogs read of the peer.
struct SessionPeerInfo {
  QString username;
  QString hostname;
  QString version;
};

// One remote session as its dialogs see it: the session and peer ids, the
// window's bridge and timers, the session's dialog manager, and the few
// models the dialogs read or drive (the input model's trackpad speed, the
// session model's reconnect and connection type).
struct SessionContext {
  QUuid sessionId;
  QString peerId;
  bridge::KelvoranImpl* bind = nullptr;
  OverlayDialogManager* dialogManager = nullptr;
  Scheduler* scheduler = nullptr;
  CoreTranslate translate;
  std::function<void(const QString&)> log;
  DesktopTabController* tabs = nullptr;  // the window's tabs (closing the session's tab)
  std::shared_ptr<http::HttpService> http;
  SessionPeerInfo peer;
  // The connection is direct (true) or relayed (false); nullopt while unknown.
  std::optional<bool> direct;
  std::function<void(OverlayDialogManager&, const QString& sessionId, bool forceRelay)> reconnect;
  // The input model's trackpad speed in percent, and its re-read after a change.
  std::function<int()> trackpadSpeed;
  std::function<QCoro::Task<>()> updateTrackpadSpeed;
  // The session's answers to the core's login prompts (the access
  // password, the OS account, the 2FA code).
  std::function<void(const QString& osUsername, const QString& osPassword, const QString& password, bool remember)>
      login;
  std::function<void(const QString& code, bool trustThisDevice)> send2FA;

  QString sessionIdText() const { return sessionId.toString(QUuid::WithoutBraces); }
};

// A page that shows a session hands out its context; the close flow of the
// tabs finds it through the tab's page.
class SessionPage {
 public:
  virtual ~SessionPage() = default;
  virtual SessionContext* sessionContext() = 0;
};

// A line in the session's log (standard error without one).
void sessionLog(const SessionContext& c, const QString& line);
// A word-wrapped label of plain text, optionally named and sized in pixels.
QLabel* plainTextLabel(const QString& text, const char* name = nullptr, int fontSize = 0);

// A context over one engine: its bridge, timers, translation, log, tabs and
// an HTTP service of its own.
SessionContext sessionContextFor(Engine& engine, const QUuid& sessionId, const QString& peerId,
                                 OverlayDialogManager& dialogManager);

// OK: the core switches sides, then the session's tab closes.
void showConfirmSwitchSidesDialog(const SessionContext& ffi);
// True when the user confirmed and the restart was sent.
QCoro::Task<bool> showRestartRemoteDevice(SessionContext ffi);
// The session's note, prefilled with the last one; OK sends it.
void showAuditDialog(const SessionContext& ffi);
// The peer's OS password and auto-login; with login set a non-empty
// password is typed at once. onClose runs after either button.
QCoro::Task<> showSetOSPassword(SessionContext ffi, bool login, std::optional<QString> initialPassword = std::nullopt,
                                std::function<void()> onClose = {});
void showRequestElevationDialog(const SessionContext& ffi);
void showWaitUacDialog(const SessionContext& ffi, const QString& type);
QString requestElevationTag(const QString& sessionId);  // session id + "-request-elevation"
QString waitUacTag(const QString& sessionId);           // session id + "-wait-uac"

// The trackpad speed, from the input model's value: 10 to 1000, stored
// only when changed; Enter and Escape rest while it is being saved.
void trackpadSpeedDialog(const SessionContext& ffi);

// Whether the note may be asked at the end of this connection (for a close,
// only when closing here ends the session).
bool allowAskForNoteAtEndOfConnection(const SessionContext* ffi, bool forClose);
// The note asked when the connection ends: true when the user cancelled the
// close (Cancel, Escape, Retry, Connect via relay). Without a type it asks
// for the close of the connection.
QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(SessionContext ffi, std::optional<QString> type = std::nullopt,
                                                      std::optional<QString> title = std::nullopt,
                                                      std::optional<QString> text = std::nullopt);
// The note for the tab of that key; false (logged) without such a tab or
// without a session on its page.
QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString tabKey, DesktopTabController& tabs,
                                                             std::function<void(const QString&)> log = {});
// PUT {"guid", "note"} to the API server's "/api/audit"; only logged.
QCoro::Task<> updateAuditNoteByGuid(SessionContext ffi, QString guid, QString note);
inline constexpr int kAuditNoteWaitMs = 6000;

// Which image-quality controls a peer gets: versions compared against
// "1.2.0" and "1.2.2" (negative: the peer is older).
struct ImageQualityVisibility {
  bool hideFps;
  bool hideExtendedQuality;
};
ImageQualityVisibility imageQualityVisibility(bool publicServer, std::optional<bool> direct, int64_t cmp120,
                                              int64_t cmp122);
QCoro::Task<> customImageQualityDialog(SessionContext ffi);

}  // namespace ui::common

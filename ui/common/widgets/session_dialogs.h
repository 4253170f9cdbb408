// The small dialogs of one remote session: switching sides, restarting the
// remote device, the audit note, the remote OS password, elevation and the
// wait for the remote UAC prompt, the trackpad speed, the note asked when a
// connection ends (sent to the API server's "/api/audit") and the custom
// image quality. Each takes the session's FFI and is an overlay of its
// dialog manager. The dialogs' callbacks and coroutines hold the FFI weakly:
// the reference given need only live until the call returns or first
// suspends, and once the session is gone they stop quietly.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include "common/common.h"
#include "common/widgets/dialog.h"

class QLabel;

namespace ui {
class Engine;
class FFI;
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

// A page that shows a session hands out its FFI; the close flow of the
// tabs finds it through the tab's page.
class SessionPage {
 public:
  virtual ~SessionPage() = default;
  virtual std::shared_ptr<FFI> ffi() const = 0;
};

// What a session's dialogs reach through its FFI: the window's bridge,
// timers, translation and tabs (null without a window), and the session id
// as the tags and tabs write it.
bridge::KelvoranImpl& sessionBind(FFI& ffi);
Scheduler& sessionScheduler(FFI& ffi);
CoreTranslate sessionTranslate(FFI& ffi);
DesktopTabController* sessionTabs(FFI& ffi);
QString sessionIdText(const FFI& ffi);

// A word-wrapped label of plain text, optionally named and sized in pixels.
QLabel* plainTextLabel(const QString& text, const char* name = nullptr, int fontSize = 0);

// OK: the core switches sides, then the session's tab closes.
void showConfirmSwitchSidesDialog(FFI& ffi);
// True when the user confirmed and the restart was sent.
QCoro::Task<bool> showRestartRemoteDevice(FFI& ffi);
// The session's note, prefilled with the last one; OK sends it.
void showAuditDialog(FFI& ffi);
// The peer's OS password and auto-login; with login set a non-empty
// password is typed at once. onClose runs after either button.
QCoro::Task<> showSetOSPassword(FFI& ffi, bool login, std::optional<QString> initialPassword = std::nullopt,
                                std::function<void()> onClose = {});
void showRequestElevationDialog(FFI& ffi);
void showWaitUacDialog(FFI& ffi, const QString& type);
QString requestElevationTag(const QString& sessionId);  // session id + "-request-elevation"
QString waitUacTag(const QString& sessionId);           // session id + "-wait-uac"

// The trackpad speed, from the input model's value: 10 to 1000, stored
// only when changed (the input model then re-reads it); Enter and Escape
// rest while it is being saved.
void trackpadSpeedDialog(FFI& ffi);

// Whether the note may be asked at the end of this connection (for a close,
// only when closing here ends the session).
bool allowAskForNoteAtEndOfConnection(FFI* ffi, bool forClose);
// The note asked when the connection ends: true when the user cancelled the
// close (Cancel, Escape, Retry, Connect via relay). Without a type it asks
// for the close of the connection.
QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(FFI& ffi, std::optional<QString> type = std::nullopt,
                                                      std::optional<QString> title = std::nullopt,
                                                      std::optional<QString> text = std::nullopt);
// The note for the tab of that key; false (logged to log, else to the
// standard error) without such a tab or without a session on its page.
QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString tabKey, DesktopTabController& tabs,
                                                             std::function<void(const QString&)> log = {});
// PUT {"guid", "note"} to the API server's "/api/audit"; only logged.
QCoro::Task<> updateAuditNoteByGuid(FFI& ffi, QString guid, QString note);
inline constexpr int kAuditNoteWaitMs = 6000;

// Which image-quality controls a peer gets: versions compared against
// "1.2.0" and "1.2.2" (negative: the peer is older).
struct ImageQualityVisibility {
  bool hideFps;
  bool hideExtendedQuality;
};
ImageQualityVisibility imageQualityVisibility(bool publicServer, std::optional<bool> direct, int64_t cmp120,
                                              int64_t cmp122);
QCoro::Task<> customImageQualityDialog(FFI& ffi);

}  // namespace ui::common

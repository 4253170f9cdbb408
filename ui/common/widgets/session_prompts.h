// The prompts of a running session: the connect dialog (access password,
// the peer's OS account, or both), the 2FA code, a wrong password, the wait
// for the remote user, the elevation prompts, the relay hint, "waiting for
// image", the chooser between the peer's Windows sessions, the result of a
// screenshot, an incoming print job, the close request of a session page
// and the session's toasts. Each dialog takes the session's FFI (held
// weakly, as the dialogs of session_dialogs.h do) and is an overlay of its
// dialog manager; none runs a nested event loop. Texts that come from the
// peer (titles, texts, session and printer names) are shown as plain text.
#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "common/widgets/session_dialogs.h"

class QWidget;

namespace ui::common {

// The connect dialog in its three forms. Submit sends the trimmed texts and
// the remember flag with FFI.login.
QCoro::Task<> enterPasswordDialog(FFI& ffi);
QCoro::Task<> enterUserLoginDialog(FFI& ffi, bool waitForAccept);
QCoro::Task<> enterUserLoginAndPasswordDialog(FFI& ffi);
// The 2FA code: OK waits for six digits, Enter submits what is typed
// (FFI.send2FA).
void enter2FaDialog(FFI& ffi);
void wrongPasswordDialog(FFI& ffi, const QString& type, const QString& title, const QString& text);
void showWaitAcceptDialog(FFI& ffi, const QString& type, const QString& title, const QString& text);
// Not shown while the session's wait-for-UAC or request-elevation dialog is open.
void showOnBlockDialog(FFI& ffi, const QString& type, const QString& title, const QString& text);
void showElevationError(FFI& ffi, const QString& type, const QString& title, const QString& text);

QString relayHintTag(const QString& sessionId, const QString& type);  // session id + "-" + type
void showRelayHintDialog(FFI& ffi, const QString& type, const QString& title, const QString& text);

void showWaitingForImageDialog(FFI& ffi, const QString& type, const QString& title,
                               const QString& text);

// The peer's Windows sessions, from the JSON list [{"sid", "name"}]; an
// empty or unreadable list shows an error box whose Close closes the
// connection (there is nothing to choose).
struct WindowsSession {
  QString sid;
  QString name;
};
std::optional<std::vector<WindowsSession>> parseWindowsSessions(const QString& json);
void showWindowsSessionsDialog(FFI& ffi, const QString& title, const QString& text,
                               const QString& sessionsJson);

// A toast of the session: one at a time (a new one replaces it), closed by
// a click; red when the type contains "error". An empty text shows a busy
// indicator instead.
void showSessionToast(QWidget* window, Scheduler& scheduler, const QString& text, int durationMs, bool error);

// The screenshot that arrived: Save as..., Copy to clipboard or Cancel.
inline constexpr const char* kScreenshotTag = "custom-nook-nocancel-hasclose-Take screenshot-Take screenshot";
void showScreenshotDialog(FFI& ffi);
// "screenshot_<seconds since the epoch>.png".
QString screenshotFileName(int64_t secondsSinceEpoch);

// The stored handling of incoming print jobs.
struct PrinterOptions {
  QString action;  // "dismiss", "" (default printer) or "selected"
  QStringList printerNames;
  QString printerName;
  // Reads the local options; a selected printer that is gone resets the
  // stored choice to the default printer and the first printer.
  static PrinterOptions load(bridge::KelvoranImpl& bind);
};
// The local printers: the core's JSON list without the application's own printer.
QStringList getPrinterNames(bridge::KelvoranImpl& bind);
// The list's height: 30 per printer, between 90 and 240.
int printerListHeight(int printers);
void showPrinterRequestDialog(FFI& ffi, int jobId, const QString& path);

// The close request of a session page: the end-of-connection note where
// it is asked for, else a confirmation.
QCoro::Task<> clientClose(FFI& ffi);

}  // namespace ui::common

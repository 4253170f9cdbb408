// What the models ask of the widgets above them. Each interface holds only
// the calls the models make; the common layer implements them (ModelUi, in
// common/model_ui_impl.h) and the window's shell installs that implementation
// in the engine's registry when it is made, so a model reaches a dialog, a
// toast or the window's screens without including a widget.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QPointF>
#include <QRectF>
#include <QString>
#include <qcoro/qcorotask.h>

#include "base/helpers.h"

class QWidget;

namespace ui {
class DesktopTabController;
class Engine;
class FFI;
class Scheduler;
}  // namespace ui

namespace ui::common {

class OverlayDialogManager;

// One session's dialogs as its models use them: closed all at once or by
// tag, and the waiting box. The session's OverlayDialogManager implements
// it; manager() is that manager, handed on to the widgets that show the
// session's other dialogs in it.
class SessionDialogs {
 public:
  virtual ~SessionDialogs() = default;
  virtual OverlayDialogManager& manager() = 0;
  virtual void dismissAll() = 0;
  virtual void dismissByTag(const QString& tag) = 0;
  // The waiting box (cancel runs onCancel); its tag.
  virtual QString showLoading(const CoreTranslate& tr, const QString& text, std::function<void()> onCancel = {}) = 0;
};

// A toast over the window, gone after a while; nothing without a window.
class WindowToasts {
 public:
  virtual void showToast(const QString& text, QPointF alignment) = 0;

 protected:
  ~WindowToasts() = default;
};

// The screens of the window's desktop, and the move of the window onto one
// of them in full screen.
class WindowScreens {
 public:
  virtual std::vector<QRectF> getScreenRectList() = 0;
  virtual QCoro::Task<> tryMoveToScreenAndSetFullscreen(std::optional<QRectF> screenRect) = 0;

 protected:
  ~WindowScreens() = default;
};

// The audit note asked before a session tab closes: true when the user
// cancelled the close.
class TabCloseAudit {
 public:
  virtual QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString tabKey, DesktopTabController& tabs) = 0;

 protected:
  ~TabCloseAudit() = default;
};

// The chooser of the local keyboard's layout type, shown in a session's dialogs.
class KbLayoutChooser {
 public:
  virtual void showKBLayoutTypeChooser(const QString& platform, OverlayDialogManager& dialogs) = 0;

 protected:
  ~KbLayoutChooser() = default;
};

// The questions of a file transfer in a session's dialogs: removal and
// overwrite (true, false, or nothing when dismissed or skipped; the "for
// all" box lands in *checked) and the rename box (problem(name): the key of
// the error shown for a new name; rename(name, closed) closes it when done).
class FileDialogs {
 public:
  virtual QCoro::Task<std::optional<bool>> showFileRemoveDialog(OverlayDialogManager& dm, QString title,
                                                                QString content, bool showCheckbox, bool* checked,
                                                                std::shared_ptr<bool> alive) = 0;
  virtual QCoro::Task<std::optional<bool>> showFileOverwriteDialog(OverlayDialogManager& dm, QString title,
                                                                   QString content, bool showCheckbox,
                                                                   bool isIdentical, bool* checked,
                                                                   std::shared_ptr<bool> alive) = 0;
  using RenameProblem = std::function<std::optional<QString>(const QString& name)>;
  using Rename = std::function<void(const QString& name, std::function<void()> closed)>;
  virtual QCoro::Task<> showFileRenameDialog(OverlayDialogManager& dm, QString name, std::weak_ptr<bool> alive,
                                             RenameProblem problem, Rename rename) = 0;

 protected:
  ~FileDialogs() = default;
};

// Everything msgBox needs of its window.
struct MsgBoxContext {
  Scheduler* scheduler = nullptr;
  CoreTranslate translate;
  DesktopTabController* tabs = nullptr;   // the window's controller
  bool portForwardWindow = false;          // currentDesktopType is portForward
  std::function<void(const QString& key, const QString& value)> sessionSetCommon;
  std::function<void(const QString& url)> openUrl;
};

struct MsgBoxOptions {
  std::function<void()> onSubmit;
  std::function<void(OverlayDialogManager&, const QString& sessionId, bool forceRelay)> reconnect;
  std::optional<int> reconnectTimeout;
  std::optional<int> submitTimeout;
};

// The session's message boxes and prompts, shown in its dialogs (the
// functions of the same names in common/widgets/session_prompts.h and
// session_dialogs.h; showSessionToast over the window).
class SessionPrompts {
 public:
  virtual QString msgBox(MsgBoxContext& ctx, const QString& sessionId, const QString& type, const QString& title,
                         const QString& text, const QString& link, OverlayDialogManager& dialogManager,
                         MsgBoxOptions options) = 0;
  virtual void wrongPasswordDialog(FFI& ffi, const QString& type, const QString& title, const QString& text) = 0;
  virtual void enter2FaDialog(FFI& ffi) = 0;
  virtual QCoro::Task<> enterPasswordDialog(FFI& ffi) = 0;
  virtual QCoro::Task<> enterUserLoginDialog(FFI& ffi, bool waitForAccept) = 0;
  virtual QCoro::Task<> enterUserLoginAndPasswordDialog(FFI& ffi) = 0;
  virtual void showWaitAcceptDialog(FFI& ffi, const QString& type, const QString& title, const QString& text) = 0;
  virtual void showOnBlockDialog(FFI& ffi, const QString& type, const QString& title, const QString& text) = 0;
  virtual void showWaitUacDialog(FFI& ffi, const QString& type) = 0;
  virtual void showElevationError(FFI& ffi, const QString& type, const QString& title, const QString& text) = 0;
  virtual void showRelayHintDialog(FFI& ffi, const QString& type, const QString& title, const QString& text) = 0;
  virtual void showWaitingForImageDialog(FFI& ffi, const QString& type, const QString& title,
                                         const QString& text) = 0;
  virtual void showWindowsSessionsDialog(FFI& ffi, const QString& title, const QString& text,
                                         const QString& sessionsJson) = 0;
  virtual void showScreenshotDialog(FFI& ffi) = 0;
  virtual void showPrinterRequestDialog(FFI& ffi, int jobId, const QString& path) = 0;
  virtual void showSessionToast(const QString& text, int durationMs, bool error) = 0;
  // The end-of-connection note: whether it may be asked, and asking it
  // (true when the user cancelled the close).
  virtual bool allowAskForNoteAtEndOfConnection(FFI* ffi, bool forClose) = 0;
  virtual QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(FFI& ffi, QString type, QString title,
                                                                QString text) = 0;

 protected:
  ~SessionPrompts() = default;
};

// The window's side of all of them, and the maker of a session's dialogs.
class ModelUi : public WindowToasts, public WindowScreens, public TabCloseAudit, public KbLayoutChooser,
                public FileDialogs, public SessionPrompts {
 public:
  virtual ~ModelUi() = default;
  // The dialogs of a new session, over the window (none yet: bound later).
  virtual std::unique_ptr<SessionDialogs> newSessionDialogs(QWidget* window) = 0;
};

// The implementation the engine's shell installed.
ModelUi& modelUiOf(Engine& engine);

}  // namespace ui::common

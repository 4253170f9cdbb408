#include "common/model_ui_impl.h"

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "common/common.h"
#include "common/widgets/dialog.h"
#include "common/widgets/file_dialogs.h"
#include "common/widgets/kb_layout_type_chooser.h"
#include "common/widgets/session_dialogs.h"
#include "common/widgets/session_prompts.h"
#include "common/window_positions.h"
#include "common/window_shell.h"

namespace ui::common {

namespace {

class WindowModelUi final : public ModelUi {
 public:
  explicit WindowModelUi(Engine& engine) : _engine(engine) {}

  void showToast(const QString& text, QPointF alignment) override {
    if (QWidget* window = _engine.window()) common::showToast(window, _engine.scheduler(), text, alignment);
  }
  std::vector<QRectF> getScreenRectList() override { return windowShellOf(_engine).positions().getScreenRectList(); }
  QCoro::Task<> tryMoveToScreenAndSetFullscreen(std::optional<QRectF> screenRect) override {
    return windowShellOf(_engine).positions().tryMoveToScreenAndSetFullscreen(screenRect);
  }
  QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString tabKey, DesktopTabController& tabs) override {
    return common::desktopTryShowTabAuditDialogCloseCancelled(std::move(tabKey), tabs);
  }
  void showKBLayoutTypeChooser(const QString& platform, OverlayDialogManager& dialogs) override {
    ::ui::showKBLayoutTypeChooser(_engine, platform, dialogs);
  }
  QCoro::Task<std::optional<bool>> showFileRemoveDialog(OverlayDialogManager& dm, QString title, QString content,
                                                        bool showCheckbox, bool* checked,
                                                        std::shared_ptr<bool> alive) override {
    return common::showFileRemoveDialog(dm, engineTranslate(_engine), std::move(title), std::move(content),
                                        showCheckbox, checked, std::move(alive));
  }
  QCoro::Task<std::optional<bool>> showFileOverwriteDialog(OverlayDialogManager& dm, QString title, QString content,
                                                           bool showCheckbox, bool isIdentical, bool* checked,
                                                           std::shared_ptr<bool> alive) override {
    return common::showFileOverwriteDialog(dm, engineTranslate(_engine), std::move(title), std::move(content),
                                           showCheckbox, isIdentical, checked, std::move(alive));
  }
  QCoro::Task<> showFileRenameDialog(OverlayDialogManager& dm, QString name, std::weak_ptr<bool> alive,
                                     RenameProblem problem, Rename rename) override {
    FileRenameCalls calls{std::move(problem), std::move(rename)};
    return common::showFileRenameDialog(dm, engineTranslate(_engine), std::move(name), std::move(alive),
                                        std::move(calls));
  }
  QString msgBox(MsgBoxContext& ctx, const QString& sessionId, const QString& type, const QString& title,
                 const QString& text, const QString& link, OverlayDialogManager& dialogManager,
                 MsgBoxOptions options) override {
    return common::msgBox(ctx, sessionId, type, title, text, link, dialogManager, std::move(options));
  }
  void wrongPasswordDialog(FFI& ffi, const QString& type, const QString& title, const QString& text) override {
    common::wrongPasswordDialog(ffi, type, title, text);
  }
  void enter2FaDialog(FFI& ffi) override { common::enter2FaDialog(ffi); }
  QCoro::Task<> enterPasswordDialog(FFI& ffi) override { return common::enterPasswordDialog(ffi); }
  QCoro::Task<> enterUserLoginDialog(FFI& ffi, bool waitForAccept) override {
    return common::enterUserLoginDialog(ffi, waitForAccept);
  }
  QCoro::Task<> enterUserLoginAndPasswordDialog(FFI& ffi) override {
    return common::enterUserLoginAndPasswordDialog(ffi);
  }
  void showWaitAcceptDialog(FFI& ffi, const QString& type, const QString& title, const QString& text) override {
    common::showWaitAcceptDialog(ffi, type, title, text);
  }
  void showOnBlockDialog(FFI& ffi, const QString& type, const QString& title, const QString& text) override {
    common::showOnBlockDialog(ffi, type, title, text);
  }
  void showWaitUacDialog(FFI& ffi, const QString& type) override { common::showWaitUacDialog(ffi, type); }
  void showElevationError(FFI& ffi, const QString& type, const QString& title, const QString& text) override {
    common::showElevationError(ffi, type, title, text);
  }
  void showRelayHintDialog(FFI& ffi, const QString& type, const QString& title, const QString& text) override {
    common::showRelayHintDialog(ffi, type, title, text);
  }
  void showWaitingForImageDialog(FFI& ffi, const QString& type, const QString& title, const QString& text) override {
    common::showWaitingForImageDialog(ffi, type, title, text);
  }
  void showWindowsSessionsDialog(FFI& ffi, const QString& title, const QString& text,
                                 const QString& sessionsJson) override {
    common::showWindowsSessionsDialog(ffi, title, text, sessionsJson);
  }
  void showScreenshotDialog(FFI& ffi) override { common::showScreenshotDialog(ffi); }
  void showPrinterRequestDialog(FFI& ffi, int jobId, const QString& path) override {
    common::showPrinterRequestDialog(ffi, jobId, path);
  }
  void showSessionToast(const QString& text, int durationMs, bool error) override {
    common::showSessionToast(_engine.window(), _engine.scheduler(), text, durationMs, error);
  }
  bool allowAskForNoteAtEndOfConnection(FFI* ffi, bool forClose) override {
    return common::allowAskForNoteAtEndOfConnection(ffi, forClose);
  }
  QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(FFI& ffi, QString type, QString title, QString text) override {
    return common::showConnEndAuditDialogCloseCanceled(ffi, std::move(type), std::move(title), std::move(text));
  }
  std::unique_ptr<SessionDialogs> newSessionDialogs(QWidget* window) override {
    return std::make_unique<OverlayDialogManager>(window);
  }

 private:
  Engine& _engine;
};

}  // namespace

void installModelUi(Engine& engine) {
  std::shared_ptr<ModelUi> ui = std::make_shared<WindowModelUi>(engine);
  engine.registry().put("", std::move(ui));
}

}  // namespace ui::common

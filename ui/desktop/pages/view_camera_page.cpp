#include "desktop/pages/view_camera_page.h"

#include "base/engine.h"
#include "base/native_model.h"
#include "base/window_state.h"
#include "common/session_page_state.h"
#include "desktop/pages/remote_image_view.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/model.h"
#include "models/shortcut_model.h"

namespace ui {

ViewCameraPage::ViewCameraPage(Engine& engine, const QVariantMap& params, QWidget* parent)
    : SessionViewPage(engine, WindowType::ViewCamera, params, parent) {}

FfiStartArgs ViewCameraPage::startArgs() const { return sessionStartArgs(_params, WindowType::ViewCamera); }

void ViewCameraPage::initState() {
  createSession();
  std::weak_ptr<bool> alive = _alive;
  _cursorOverImage.listen([this, alive](bool over) {
    if (!alive.expired() && imageView()) imageView()->setCursorOverImage(over);
  });
  // The first frame: the keyboard-layout question and the recording state.
  _ffi->imageModel->addCallbackOnFirstImage([this, alive](const QString&) {
    if (alive.expired()) return;
    showKBLayoutTypeChooserIfNeeded(_ffi->ffiModel->pi.platform, _ffi);
    _ffi->recordingModel->updateStatus(_engine.platformFFI().ffiBind().sessionGetIsRecording(_ffi->sessionId));
  });
  startSession();
  if (!_ffi->started()) return;
  afterFirstFrame([this] { showConnecting(); });
  addEventListeners();
  if (_engine.hasUi()) _engine.multiWindow().addListener(this);
  _blockableOverlayState->applyFfi(*_ffi);
  afterFirstFrame([this] { notifyTabSelected(); });
}

ViewCameraPage::~ViewCameraPage() {
  beginDispose();
  *_alive = false;
  const bool closeSession = takeCloseSessionOnDispose();
  if (_ffi) {
    log(QString("VIEW CAMERA PAGE dispose session %1 %2").arg(_ffi->sessionId.toString(QUuid::WithoutBraces), _peerId));
    _ffi->textureModel->onViewCameraPageDispose(closeSession);
    if (closeSession) _ffi->inputModel->enterOrLeave(false);
  }
  disposeViews();
  disposeSession(closeSession);
}

void ViewCameraPage::requestFocus() {
  if (imageView() && !imageView()->hasFocus()) imageView()->setFocus(Qt::MouseFocusReason);
}

void ViewCameraPage::enterView(QPointF) {
  if (!_ffi) return;
  _cursorOverImage.set(true);
  callOnEnterOrLeaveImage(true);
  requestFocus();
  _ffi->inputModel->enterOrLeave(true);
}

void ViewCameraPage::leaveView(QPointF at) {
  if (!_ffi) return;
  if (_ffi->ffiModel->keyboard()) _ffi->inputModel->tryMoveEdgeOnExit(at);
  _cursorOverImage.set(false);
  callOnEnterOrLeaveImage(false);
  _ffi->inputModel->enterOrLeave(false);
}

void ViewCameraPage::onPointerDown(bool) { requestFocus(); }

void ViewCameraPage::onWindowFocus() {
  if (_engine.hasUi()) _engine.ui().state().isFocused.set(true);
}
void ViewCameraPage::onWindowBlur() {
  if (_engine.hasUi()) _engine.ui().state().isFocused.set(false);
}
void ViewCameraPage::onWindowMinimize() { common::WakelockManager::of(_engine).disable(_wakelockKey); }
void ViewCameraPage::onWindowMaximize() { common::WakelockManager::of(_engine).enable(_wakelockKey); }
void ViewCameraPage::onWindowRestore() { common::WakelockManager::of(_engine).enable(_wakelockKey); }
void ViewCameraPage::onWindowEnterFullScreen() {
  if (_engine.hasUi()) _engine.ui().state().setFullscreen(true);
}
void ViewCameraPage::onWindowLeaveFullScreen() {
  if (_engine.hasUi()) _engine.ui().state().setFullscreen(false);
}

}  // namespace ui

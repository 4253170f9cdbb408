#include "desktop/pages/remote_page.h"

#include <QEvent>
#include <QGuiApplication>

#include "base/engine.h"
#include "base/native_model.h"
#include "base/window_state.h"
#include "common/session_page_state.h"
#include "common/widgets/dialog.h"
#include "common/widgets/session_dialogs.h"
#include "desktop/pages/remote_image_view.h"
#include "desktop/widgets/toolbar_control_menu.h"
#include "desktop/widgets/toolbar_display_menu.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/model.h"
#include "models/shortcut_model.h"

namespace ui {

namespace {
constexpr int64_t kPointerLockCenterDebounceMs = 100;
}

RemotePage::RemotePage(Engine& engine, const QVariantMap& params, QWidget* parent)
    : SessionViewPage(engine, WindowType::RemoteDesktop, params, parent),
      _pointerLockCenterDebounceTimer(engine.scheduler()) {
  MacOSKeyboardGrab::Hooks hooks;
  hooks.enterOrLeave = [this](bool enter) {
    if (_ffi) _ffi->inputModel->enterOrLeave(enter);
  };
  hooks.hasFocus = [this] { return imageView() && imageView()->hasFocus(); };
  // A dialog over the page keeps the keys: the view takes them only once
  // it is gone.
  hooks.requestFocus = [this] {
    if (imageView() && !(_ffi && _ffi->dialogManager().anyOpen())) imageView()->setFocus(Qt::OtherFocusReason);
  };
  hooks.unfocus = [this] {
    if (imageView() && imageView()->hasFocus()) imageView()->clearFocus();
  };
  hooks.windowFocused = [this] { return _engine.hasUi() && _engine.ui().state().isFocused.get(); };
  hooks.fullscreen = [this] { return _engine.hasUi() && _engine.ui().state().fullscreen.get(); };
  hooks.selectedTab = [this] { return isSelectedTab(); };
  hooks.middleBlocked = [this] { return middleBlocked(); };
  hooks.inputSource = [this](bool force) { return inputSource(force); };
  _grab = std::make_unique<MacOSKeyboardGrab>(engine.scheduler(), std::move(hooks), std::nullopt);
}

QString RemotePage::inputSource(bool force) { return _engine.hasUi() ? _engine.ui().state().getInputSource(force) : QString(); }

FfiStartArgs RemotePage::startArgs() const { return sessionStartArgs(_params, WindowType::RemoteDesktop); }

void RemotePage::initState() {
  createSession();
  std::weak_ptr<bool> alive = _alive;
  // The application's lifecycle as the host reports it.
  _grab->_lifecycleState = appLifecycleOf(QGuiApplication::applicationState());
  qApp->installEventFilter(this);
  if (auto* tabs = tabController())
    _tabStateSubscription = tabs->listen([this, alive] {
      if (!alive.expired()) onMacOSTabStateChanged();
    });
  _grab->_cursorOverImage.listen([this, alive](bool over) {
    if (!alive.expired() && imageView()) imageView()->setCursorOverImage(over);
  });
  _ffi->imageModel->addCallbackOnFirstImage([this, alive](const QString&) {
    if (!alive.expired()) onFirstImage();
  });
  startSession();
  if (!_ffi->started()) return;
  afterFirstFrame([this] { showConnecting(); });
  addEventListeners();
  afterFirstFrame([this] {
    auto& bind = _engine.platformFFI().ffiBind();
    auto& registry = _engine.registry();
    common::ShowRemoteCursorState::trySet(registry, _peerId,
                                          bind.sessionGetToggleOptionSync(_ffi->sessionId, "show-remote-cursor"));
    common::PeerBoolOption::trySet(registry, _peerId, bind.sessionGetToggleOptionSync(_ffi->sessionId, "zoom-cursor"));
  });
  if (_engine.hasUi()) _engine.multiWindow().addListener(this);
  _blockableOverlayState->applyFfi(*_ffi);
  afterFirstFrame([this] { notifyTabSelected(); });
  _ffi->inputModel->cancelPointerLockCenterUpdate = [this, alive] {
    if (!alive.expired()) cancelPointerLockCenterDebounceTimer();
  };
  _ffi->inputModel->relativeMouseMode.listen([this, alive](bool) {
    if (!alive.expired()) updateToolbarVisibility();
  });
  _peerInfoLoadedWorker = _ffi->ffiModel->pi.isSet.listen([this, alive](bool loaded) {
    if (!alive.expired() && loaded) normalizeWaylandKeyboardModeIfNeeded();
  });
  if (_ffi->ffiModel->pi.isSet.get()) normalizeWaylandKeyboardModeIfNeeded();
}

// The session's first frame: the local cursor, the keyboard-layout
// question, the recording state and the session's shortcut actions (the
// Control menu's, the session's own, then the other toolbar menus').
void RemotePage::onFirstImage() {
  _ffi->canvasModel->activateLocalCursor();
  showKBLayoutTypeChooserIfNeeded(_ffi->ffiModel->pi.platform, _ffi);
  _ffi->recordingModel->updateStatus(_engine.platformFFI().ffiBind().sessionGetIsRecording(_ffi->sessionId));
  toolbarControls(_peerId, _ffi);
  registerSessionShortcutActions(_ffi, tabController(), toolbarState());
  registerToolbarShortcuts(this, _peerId, _ffi);
}

RemotePage::~RemotePage() {
  beginDispose();
  const bool closeSession = takeCloseSessionOnDispose();
  if (closeSession) _grab->releaseMacOSRemoteInput();
  if (_tabStateSubscription)
    if (auto* tabs = tabController()) tabs->unlisten(*_tabStateSubscription);
  qApp->removeEventFilter(this);
  *_alive = false;
  if (_ffi) {
    log(QString("REMOTE PAGE dispose session %1 %2").arg(_ffi->sessionId.toString(QUuid::WithoutBraces), _peerId));
    if (_engine.platformFFI().isBound()) _engine.platformFFI().ffiBind().hostStopSystemKeyPropagate(true);
    _pointerLockCenterDebounceTimer.cancel();
    if (_peerInfoLoadedWorker) _ffi->ffiModel->pi.isSet.unlisten(*_peerInfoLoadedWorker);
    _ffi->inputModel->cancelPointerLockCenterUpdate = nullptr;
    _ffi->textureModel->onRemotePageDispose(closeSession);
    // A new session to the peer asks for Wayland keyboard consent again.
    if (closeSession) clearWaylandKeyboardPromptSuppressedForConnection(_engine, common::sessionIdText(*_ffi));
  }
  disposeViews();
  disposeSession(closeSession);
}

void RemotePage::releaseMacOSInputForTabTransfer() { _grab->releaseMacOSRemoteInput(); }

void RemotePage::enterView(QPointF) {
  if (!_ffi) return;
  _ffi->canvasModel->rearmEdgeScroll();
  _grab->_cursorOverImage.set(true);
  callOnEnterOrLeaveImage(true);
  _grab->_macOSGrabSuspended = false;
  inputSource(true);
  _grab->syncMacOSKeyboardGrab(true, true);
}

void RemotePage::leaveView(QPointF at) {
  if (!_ffi) return;
  _ffi->canvasModel->disableEdgeScroll();
  if (_ffi->ffiModel->keyboard()) _ffi->inputModel->tryMoveEdgeOnExit(at);
  _grab->_cursorOverImage.set(false);
  callOnEnterOrLeaveImage(false);
  _grab->syncMacOSKeyboardGrab(false, false);
}

void RemotePage::onPointerDown(bool inQualityMonitor) {
  if (_grab->_isWindowInactive) {
    log("Unexpected status: onPointerDown is triggered while the remote window is in blur status");
    _grab->_isWindowInactive = false;
  }
  if (inQualityMonitor) return;
  if (_engine.hasUi()) _engine.ui().state().isFocused.set(true);
  _grab->_cursorOverImage.set(true);
  _grab->_macOSGrabSuspended = false;
  const bool uiKeys = inputSource(true) == kInputSourceUi;
  _grab->syncMacOSKeyboardGrab(true, !uiKeys);
}

void RemotePage::onViewFocusChange(bool focused) {
  log(QString("onFocusChange(window active:%1) %2")
          .arg(_grab->_isWindowInactive ? "false" : "true", focused ? "true" : "false"));
  _grab->onMacOSFocusChange(focused);
}

bool RemotePage::eventFilter(QObject* watched, QEvent* e) {
  if (watched == qApp && e->type() == QEvent::ApplicationStateChange && *_alive)
    _grab->didChangeAppLifecycleState(appLifecycleOf(QGuiApplication::applicationState()));
  return SessionViewPage::eventFilter(watched, e);
}

bool RemotePage::toolbarWanted() const { return !_ffi || !_ffi->inputModel->relativeMouseMode.get(); }

void RemotePage::onMacOSTabStateChanged() {
  if (isSelectedTab()) {
    std::weak_ptr<bool> alive = _alive;
    _engine.scheduler().after(0, [this, alive] {
      if (!alive.expired()) _grab->syncMacOSKeyboardGrab(false, true);
    });
    return;
  }
  _grab->_fullScreenFocusRecovery.cancel();
  _grab->syncMacOSKeyboardGrab();
}

void RemotePage::onWindowFocus() {
  _grab->_isWindowInactive = false;
  inputSource(true);
  if (_engine.hasUi()) _engine.ui().state().isFocused.set(true);
  const bool relative = _ffi && _ffi->inputModel->relativeMouseMode.get();
  if (_engine.hasUi() && _engine.ui().state().fullscreen.get() && !relative)
    _grab->queueMacOSKeyboardAfterFullScreen(true);
  if (relative) {
    if (!middleBlocked()) {
      _grab->_cursorOverImage.set(true);
      _grab->_macOSGrabSuspended = false;
    }
    _ffi->inputModel->onWindowFocus();
  }
  _grab->syncMacOSKeyboardGrab(true, true);
}

void RemotePage::onWindowBlur() {
  _grab->_isWindowInactive = true;
  _grab->_fullScreenFocusRecovery.cancel();
  _grab->_macOSGrabSuspended = true;
  if (_engine.hasUi()) _engine.ui().state().isFocused.set(false);
  _grab->syncMacOSKeyboardGrab();
  if (_ffi && _ffi->inputModel->relativeMouseMode.get()) _ffi->inputModel->onWindowBlur();
}

void RemotePage::onWindowMinimize() {
  common::WakelockManager::of(_engine).disable(_wakelockKey);
  _grab->_fullScreenFocusRecovery.cancel();
  _grab->_isWindowInactive = true;
  _grab->_cursorOverImage.set(false);
  if (_engine.hasUi()) _engine.ui().state().isFocused.set(false);
  _grab->syncMacOSKeyboardGrab();
  if (_ffi && _ffi->inputModel->relativeMouseMode.get()) _ffi->inputModel->onWindowBlur();
}

void RemotePage::onWindowMaximize() {
  common::WakelockManager::of(_engine).enable(_wakelockKey);
  updatePointerLockCenterIfNeeded();
}

void RemotePage::onWindowRestore() {
  common::WakelockManager::of(_engine).enable(_wakelockKey);
  updatePointerLockCenterIfNeeded();
}

void RemotePage::onWindowResize() { updatePointerLockCenterIfNeeded(); }
void RemotePage::onWindowMove() { updatePointerLockCenterIfNeeded(); }

void RemotePage::onWindowEnterFullScreen() {
  if (_engine.hasUi()) _engine.ui().state().setFullscreen(true);
  _grab->queueMacOSKeyboardAfterFullScreen();
}

void RemotePage::onWindowLeaveFullScreen() {
  if (_engine.hasUi()) _engine.ui().state().setFullscreen(false);
  _grab->queueMacOSKeyboardAfterFullScreen();
}

// A burst of resizes or moves re-centres the locked pointer once, 100 ms
// after the last.
void RemotePage::updatePointerLockCenterIfNeeded() {
  if (!_ffi || !_ffi->inputModel->relativeMouseMode.get()) return;
  std::weak_ptr<bool> alive = _alive;
  _pointerLockCenterDebounceTimer.start(kPointerLockCenterDebounceMs, [this, alive] {
    if (!alive.expired() && _ffi && _ffi->inputModel->relativeMouseMode.get()) _ffi->inputModel->updatePointerLockCenter();
  });
}

// A Linux peer on Wayland goes to the "map" keyboard mode once, when it
// supports it; a later change by the user stays.
QCoro::Task<> RemotePage::normalizeWaylandKeyboardModeIfNeeded() {
  if (_waylandKeyboardModeNormalized || _waylandKeyboardModeNormalizing || !_ffi) co_return;
  _waylandKeyboardModeNormalizing = true;
  std::weak_ptr<bool> alive = _alive;
  std::shared_ptr<FFI> ffi = _ffi;
  auto done = [this, alive](bool normalized) {
    if (alive.expired()) return;
    if (normalized) _waylandKeyboardModeNormalized = true;
    _waylandKeyboardModeNormalizing = false;
  };
  try {
    if (ffi->ffiModel->pi.platform != "Linux" || !ffi->ffiModel->pi.isWayland()) {
      done(false);
      co_return;
    }
    auto& bind = _engine.platformFFI().ffiBind();
    if (!bind.sessionIsKeyboardModeSupported(ffi->sessionId, "map")) {
      done(false);
      co_return;
    }
    auto readMode = bind.sessionGetKeyboardMode(ffi->sessionId);
    const auto mode = co_await readMode;
    if (alive.expired()) co_return;
    if (mode == "map") {
      done(true);
      co_return;
    }
    auto setMode = bind.sessionSetKeyboardMode(ffi->sessionId, "map");
    co_await setMode;
    if (alive.expired()) co_return;
    auto update = ffi->inputModel->updateKeyboardMode();
    co_await update;
    done(!alive.expired());
  } catch (const std::exception& e) {
    if (!alive.expired()) log(QString("Failed to normalize Wayland keyboard mode: ") + e.what());
    done(false);
  }
}

}  // namespace ui

#include "desktop/pages/session_view_page.h"

#include <QEvent>
#include <QPointer>
#include <QScrollArea>
#include <QShowEvent>
#include <QUuid>
#include <QVBoxLayout>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "base/window_state.h"
#include "common/common.h"
#include "common/page_globals.h"
#include "common/session_page_state.h"
#include "common/widgets/blockable_overlay.h"
#include "common/widgets/chat_page.h"
#include "common/widgets/dialog.h"
#include "common/widgets/quality_monitor.h"
#include "common/widgets/remote_block.h"
#include "common/widgets/remote_input.h"
#include "common/widgets/session_prompts.h"
#include "desktop/pages/remote_image_view.h"
#include "desktop/pages/session_tab_page.h"
#include "desktop/widgets/remote_toolbar.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/model.h"
#include "models/window_coords.h"

namespace ui {

namespace {

std::optional<bool> optBool(const QVariant& v) {
  return v.typeId() == QMetaType::Bool ? std::optional<bool>(v.toBool()) : std::nullopt;
}
std::optional<QString> optText(const QVariant& v) {
  return v.typeId() == QMetaType::QString ? std::optional<QString>(v.toString()) : std::nullopt;
}
std::optional<int64_t> optInt(const QVariant& v) {
  if (v.isNull() || !v.isValid()) return std::nullopt;
  bool ok = false;
  const double d = v.toDouble(&ok);
  return ok ? std::optional<int64_t>(static_cast<int64_t>(d)) : std::nullopt;
}

constexpr int kQualityMonitorInset = 10;
// The toolbar's privacy-mode toggle shows its own prompts: they stay for 3 s.
constexpr int64_t kPrivacyToggleQuietMs = 3000;

// The end of a page: the session (closed in the core or left to the window
// that took it over), the dialogs, the wake-lock key, the session object
// and the peer's states, in this order.
QCoro::Task<> closeAndForget(Engine* engine, std::shared_ptr<FFI> ffi, QString peerId, bool closeSession,
                             QString wakelockKey) {
  co_await ffi->close(closeSession);
  ffi->dialogManager().dismissAll();
  common::WakelockManager::of(*engine).disable(wakelockKey);
  auto& registry = engine->registry();
  registry.removeIfSame(peerId, ffi);
  common::removeSharedStates(registry, peerId);
  common::ConnectionTypeState::remove(registry, peerId);
}

}  // namespace

FfiStartArgs sessionStartArgs(const QVariantMap& p, WindowType kind) {
  FfiStartArgs a;
  a.id = p.value("id").toString();
  a.forceRelay = optBool(p.value("forceRelay"));
  a.isSharedPassword = optBool(p.value("isSharedPassword"));
  a.loginMethod = p.value("loginMethod").toString();
  a.password = optText(p.value("password"));
  if (auto d = optInt(p.value("display"))) a.display = static_cast<int>(*d);
  if (p.value("displays").typeId() == QMetaType::QVariantList) {
    std::vector<int32_t> displays;
    for (const auto& d : p.value("displays").toList()) displays.push_back(d.toInt());
    a.displays = std::move(displays);
  }
  a.tabWindowId = optInt(p.value("tab_window_id"));
  // A camera session takes a connection token, a remote desktop a switch id.
  if (kind == WindowType::ViewCamera) {
    a.isViewCamera = true;
    a.connToken = optText(p.value("connToken"));
  } else {
    a.switchUuid = optText(p.value("switch_uuid"));
  }
  return a;
}

SessionViewPage::SessionViewPage(Engine& engine, WindowType kind, const QVariantMap& params, QWidget* parent)
    : QWidget(parent),
      _engine(engine),
      _kind(kind),
      _params(params),
      _peerId(params.value("id").toString()),
      _wakelockKey(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
  // The peer's states exist before its session starts.
  common::initSharedStates(_engine.registry(), _peerId);
  common::ConnectionTypeState::init(_engine.registry(), _peerId);
  if (_engine.platformFFI().isBound()) {
    Engine* e = &_engine;
    _toolbarState = std::make_unique<ToolbarState>(_engine.platformFFI().ffiBind(),
                                                   [e](const QString& line) { e->log(line.toStdString()); });
  }
  buildScreen();
  // The window sets the page's session id right after making it.
  QPointer<SessionViewPage> self = this;
  _engine.scheduler().after(0, [self] {
    if (!self || self->_initRan) return;
    self->_initRan = true;
    self->initState();
    if (self && self->_shown) self->runPostFrame();
  });
}

SessionViewPage::~SessionViewPage() {
  // The toolbar goes before the toolbar state it follows.
  delete _toolbar;
  _toolbar = nullptr;
  for (auto& unlisten : _unlisten) unlisten();
}

void SessionViewPage::buildScreen() {
  setObjectName(_kind == WindowType::ViewCamera ? "view-camera-page" : "remote-page");
  _body = new QWidget;
  _body->setObjectName("session-body");
  _body->setAttribute(Qt::WA_StyledBackground);
  _body->setStyleSheet("QWidget#session-body { background: black; }");
  _body->installEventFilter(this);
  _desktop = new QWidget(_body);
  _desktop->setObjectName("desktop-body");
  _desktop->setMouseTracking(true);
  _desktop->installEventFilter(this);
  _overlay = new common::BlockableOverlay(_body, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_overlay);
  _blockableOverlayState = std::make_shared<common::BlockableOverlayState>(_overlay);
}

void SessionViewPage::layoutBody() {
  const QRect r = _body->rect();
  _desktop->setGeometry(r);
  if (_imageView) _imageView->setGeometry(_desktop->rect());
  if (_cursorView) _cursorView->setGeometry(_desktop->rect());
  if (_qualityRegion) {
    _qualityRegion->adjustSize();
    const QSize s = _qualityRegion->sizeHint().expandedTo(_qualityRegion->minimumSizeHint());
    _qualityRegion->setGeometry(r.width() - kQualityMonitorInset - s.width(), kQualityMonitorInset, s.width(), s.height());
  }
  if (_toolbar) _toolbar->raise();
}

// The session object, registered under the peer ID; its image view and the
// quality monitor exist from now on (the view shows once peer info is there).
void SessionViewPage::createSession() {
  QUuid sessionId(property("sessionId").toString());
  if (sessionId.isNull()) sessionId = QUuid(validSessionId(_params.value("session_id")));
  _ffi = FFI::create(_engine, sessionId.isNull() ? std::nullopt : std::optional<QUuid>(sessionId));
  _engine.registry().put(_peerId, _ffi);
  _imageView = new ImagePaint(_ffi, _desktop);
  _imageView->hide();
  _imageView->installEventFilter(this);
  if (auto* scroll = _imageView->scrollArea()) scroll->setFocusPolicy(Qt::NoFocus);  // the view holds the keys
  QPointer<SessionViewPage> self = this;
  // The page decides itself when the input model enters (its keyboard grab).
  common::InputRegionsOptions input;
  input.isCamera = _kind == WindowType::ViewCamera;
  input.pointer = {.onEnter = [self] { if (self) self->enterView({}); },
                   .onExit = [self](QPointF at) { if (self) self->leaveView(at); },
                   .onPointerDown = [self](const QMouseEvent&) { if (self) self->onPointerDown(false); }};
  _imageView->installInput(std::move(input));
  // The toolbar's opaque pixels hide the image under them: frames leave
  // them be, and the view blends its shadow and corners over each frame.
  _imageView->setOverlayAbove([self]() -> ImagePaint::OverlayAbove {
    auto* toolbar = self ? dynamic_cast<RemoteToolbar*>(self->_toolbar) : nullptr;
    if (!toolbar) return {};
    const auto& o = toolbar->overlay();
    QWidget* window = toolbar->window();
    return {o.opaque, o.translucent, o.pixels, o.at,
            toolbar->mapTo(window, QPoint()) - self->_imageView->mapTo(window, QPoint()), o.generation, toolbar};
  });
  _quality = new common::QualityMonitor(*_ffi->qualityMonitorModel);
  _qualityRegion = new QWidget(_desktop);
  _qualityRegion->setObjectName("quality-monitor-region");
  auto* box = new QVBoxLayout(_qualityRegion);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(_quality);
  _qualityRegion->installEventFilter(this);
  _quality->installEventFilter(this);
  // _desktop is already on screen: a child made now stays hidden unless shown.
  _qualityRegion->show();
  connect(_ffi->ffiModel.get(), &FfiModel::changed, this, &SessionViewPage::refresh);
  auto again = [self](const QString&) {
    if (self) self->refresh();
  };
  auto& registry = _engine.registry();
  if (auto fingerprint = common::FingerprintState::tryFind(registry, _peerId)) {
    const size_t id = fingerprint->listen(again);
    _unlisten.push_back([fingerprint, id] { fingerprint->unlisten(id); });
  }
  const size_t peerInfoId = _ffi->ffiModel->pi.isSet.listen([self](bool) {
    if (self) self->onPeerInfoOrFirstImage();
  });
  const size_t firstImageId = _ffi->ffiModel->waitForFirstImage.listen([self](bool) {
    if (self) self->onPeerInfoOrFirstImage();
  });
  std::weak_ptr<FFI> weak = _ffi;
  _unlisten.push_back([weak, peerInfoId, firstImageId] {
    if (auto f = weak.lock()) {
      f->ffiModel->pi.isSet.unlisten(peerInfoId);
      f->ffiModel->waitForFirstImage.unlisten(firstImageId);
    }
  });
  // The peer's cursor over the image and what the image view reads of the peer's states.
  _cursorView = new CursorPaint(_ffi, _desktop);
  _cursorView->hide();
  for (auto state : {common::ShowRemoteCursorState::tryFind(registry, _peerId),
                     common::RemoteCursorMovedState::tryFind(registry, _peerId),
                     common::KeyboardEnabledState::tryFind(registry, _peerId), common::PeerBoolOption::tryFind(registry, _peerId)}) {
    if (!state) continue;
    const size_t id = state->listen([self](bool) {
      if (self) self->updateViews();
    });
    _unlisten.push_back([state, id] { state->unlisten(id); });
  }
  connect(_ffi->canvasModel.get(), &CanvasModel::changed, this, &SessionViewPage::updateViews);
  // The session's chat opens in a floating window over the page, at its remembered place.
  installChatWindow(*_ffi->chatModel, _overlay, common::draggablePositions(_engine).chat,
                    common::engineTranslate(_engine));
  // The toolbar floats over the body, registered for the image's entry and exit.
  if (_toolbarState) {
    RemoteToolbarHost host{.peerId = _peerId,
                           .ffi = _ffi,
                           .toolbarState = _toolbarState.get(),
                           .registerEnterLeave = {},
                           .removeEnterLeave = {},
                           .pageRebuild = {}};
    host.registerEnterLeave = [self](quintptr key, std::function<void(bool)> handler) {
      if (self) self->setOnEnterOrLeaveImage(key, std::move(handler));
    };
    host.removeEnterLeave = [self](quintptr key) {
      if (self) self->clearOnEnterOrLeaveImage(key);
    };
    host.pageRebuild = [self] {
      if (self) self->updateViews();
    };
    auto* toolbar = attachRemoteToolbar(_engine, this, std::move(host), toolbarSlot());
    toolbar->overlayMoved = [self, toolbar](const QRegion& pixels) {
      if (!self || !self->_imageView) return;
      QWidget* window = toolbar->window();
      self->_imageView->overlayChanged(
          pixels.translated(toolbar->mapTo(window, QPoint()) - self->_imageView->mapTo(window, QPoint())));
    };
    setToolbar(toolbar);
  }
  initRemoteCount();
  layoutBody();
  updateViews();
}

// The window's count of remote tabs, once per window.
void SessionViewPage::initRemoteCount() {
  auto& registry = _engine.registry();
  if (registry.isRegistered<Observable<int>>(common::RemoteCountState::tag())) return;
  common::RemoteCountState::init(registry);
  SessionTabWindow* window = nullptr;
  for (QObject* p = parent(); p && !window; p = p->parent()) window = qobject_cast<SessionTabWindow*>(p);
  if (!window) return;
  Engine* e = &_engine;
  auto follow = [e](int count) {
    if (auto state = e->registry().tryFind<Observable<int>>(common::RemoteCountState::tag())) state->set(count);
  };
  follow(window->remoteCount());
  connect(window, &SessionTabWindow::remoteCountChanged, window, follow);
}

void SessionViewPage::startSession() {
  try {
    _ffi->start(startArgs());
  } catch (const std::exception& e) {
    log(QString("failed to start the session of %1: %2").arg(_peerId, e.what()));
  }
  refresh();
}

// "Connecting..." until the session's first answers; cancel closes the connection.
void SessionViewPage::showConnecting() {
  // The peer may have been there before the page's first frame: it is
  // connected, and nothing would take the dialog away again. Nor does it
  // cover a prompt that came first (a login form): its keys would go to
  // the box on top.
  if (!_ffi || !_ffi->started() || _disposed || _firstImageSeen || _ffi->dialogManager().anyOpen()) return;
  Engine* e = &_engine;
  const QString key = _ffi->sessionId.toString(QUuid::WithoutBraces);
  _ffi->dialogManager().showLoading(common::engineTranslate(_engine), "Connecting...", [e, key] {
    if (e->hasUi()) common::closeConnection(&e->ui().tabs(), key);
  });
}

// The wake lock, the session's event listener, the quality monitor and
// the mobile-actions flag.
void SessionViewPage::addEventListeners() {
  common::WakelockManager::of(_engine).enable(_wakelockKey);
  _ffi->ffiModel->updateEventListener(_ffi->sessionId, _peerId);
  _ffi->qualityMonitorModel->checkShowQualityMonitor(_ffi->sessionId);
  auto& bind = _engine.platformFFI().ffiBind();
  _ffi->dialogManager().loadMobileActionsOverlayVisible(
      [&bind](const QString& k) { return QString::fromStdString(bind.getLocalUiOption(k.toStdString())); });
}

void SessionViewPage::afterFirstFrame(std::function<void()> fn) { _postFrame.push_back(std::move(fn)); }

void SessionViewPage::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  _shown = true;
  if (_initRan) runPostFrame();
}

// The post-frame steps run in the order they were added, on a zero-delay
// timer after the page was first shown.
void SessionViewPage::runPostFrame() {
  if (_postFrameQueued || _postFrame.empty()) return;
  _postFrameQueued = true;
  QPointer<SessionViewPage> self = this;
  _engine.scheduler().after(0, [self] {
    if (!self) return;
    auto steps = std::move(self->_postFrame);
    self->_postFrame.clear();
    self->_postFrameQueued = false;
    for (auto& step : steps) {
      if (!self || self->_disposed) return;
      step();
    }
  });
}

void SessionViewPage::notifyTabSelected() {
  if (auto* tabs = tabController(); tabs && tabs->onSelected) tabs->onSelected(_peerId);
}

DesktopTabController* SessionViewPage::tabController() const {
  return _engine.hasUi() ? &_engine.ui().tabs() : nullptr;
}

// Without a tab controller the page counts as selected.
bool SessionViewPage::isSelectedTab() const {
  const auto* tabs = tabController();
  if (!tabs) return true;
  const auto& all = tabs->state().tabs;
  const int s = tabs->selected();
  return s >= 0 && s < static_cast<int>(all.size()) && all[static_cast<size_t>(s)].key == _peerId;
}

void SessionViewPage::setToolbar(QWidget* toolbar) {
  if (_toolbar == toolbar) return;
  delete _toolbar;
  _toolbar = toolbar;
  if (!_toolbar) return;
  _toolbar->setParent(_body);
  _toolbar->raise();
  updateToolbarVisibility();
}

// Hidden in relative mouse mode (remote desktop) and by the tab menu's switch.
void SessionViewPage::updateToolbarVisibility() {
  if (_toolbar) _toolbar->setVisible(toolbarWanted() && !property("toolbarHidden").toBool());
}

void SessionViewPage::setOnEnterOrLeaveImage(quintptr key, std::function<void(bool)> callback) {
  _onEnterOrLeaveImageKey = key;
  onEnterOrLeaveImage = std::move(callback);
}

void SessionViewPage::clearOnEnterOrLeaveImage(quintptr key) {
  if (_onEnterOrLeaveImageKey != key) return;
  _onEnterOrLeaveImageKey.reset();
  onEnterOrLeaveImage = nullptr;
}

void SessionViewPage::callOnEnterOrLeaveImage(bool entered) {
  if (!onEnterOrLeaveImage) return;
  try {
    onEnterOrLeaveImage(entered);
  } catch (const std::exception& e) {
    log(QString("onEnterOrLeaveImage failed: ") + e.what());
  } catch (...) {
    log("onEnterOrLeaveImage failed");
  }
}

bool SessionViewPage::maybePop() {
  if (_ffi) common::clientClose(*_ffi);
  return false;
}

bool SessionViewPage::middleBlocked() const { return _blockableOverlayState && _blockableOverlayState->middleBlocked(); }

QWidget* SessionViewPage::mobileActions() const { return _mobileActions ? _mobileActions->bar() : nullptr; }

bool SessionViewPage::event(QEvent* e) {
  // The tab window's switch hides the toolbar.
  if (e->type() == QEvent::DynamicPropertyChange &&
      static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName() == "toolbarHidden")
    updateToolbarVisibility();
  return QWidget::event(e);
}

bool SessionViewPage::eventFilter(QObject* watched, QEvent* e) {
  if (_disposed) return QWidget::eventFilter(watched, e);
  if (watched == _body && e->type() == QEvent::Resize) layoutBody();
  if (watched == _desktop && _ffi && _engine.platformFFI().isBound()) {
    // Keys the core captures do not reach the system while the pointer is over the page.
    if (e->type() == QEvent::Enter) _engine.platformFFI().ffiBind().hostStopSystemKeyPropagate(false);
    if (e->type() == QEvent::Leave) _engine.platformFFI().ffiBind().hostStopSystemKeyPropagate(true);
  }
  if ((watched == _qualityRegion || watched == _quality) && e->type() == QEvent::MouseButtonPress) onPointerDown(true);
  if (watched == _imageView && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut))
    onViewFocusChange(e->type() == QEvent::FocusIn);
  if (watched == _qualityRegion && e->type() == QEvent::LayoutRequest) layoutBody();
  // The monitor shows and hides with its model: its region takes its size each time.
  if (watched == _quality && (e->type() == QEvent::Show || e->type() == QEvent::Hide)) layoutBody();
  return QWidget::eventFilter(watched, e);
}

// Peer info arrived or the first image did: the image replaces the black
// container, and once both are there the session's dialogs go (unless the
// toolbar's privacy-mode toggle is less than 3 s old) with a fresh overlay
// state; an Android peer gets its mobile actions.
void SessionViewPage::onPeerInfoOrFirstImage() {
  if (!_ffi || _disposed) return;
  updateViews();
  const bool loaded = _ffi->ffiModel->pi.isSet.get();
  const bool firstImage = !_ffi->ffiModel->waitForFirstImage.get();
  if (!loaded || !firstImage || _firstImageSeen) return;
  _firstImageSeen = true;
  if (_engine.scheduler().nowMs() - common::togglePrivacyModeTime(_engine) > kPrivacyToggleQuietMs) {
    _ffi->dialogManager().dismissAll();
    _blockableOverlayState = std::make_shared<common::BlockableOverlayState>(_overlay);
    _blockableOverlayState->applyFfi(*_ffi);
    _dialogsReset = true;
  }
  if (_ffi->ffiModel->isPeerAndroid() && _ffi->dialogManager().mobileActionsOverlayVisible() && !_mobileActions) {
    QPointer<SessionViewPage> self = this;
    auto hide = [self] {
      if (!self || !self->_ffi) return;
      auto* e = &self->_engine;
      self->_ffi->dialogManager().setMobileActionsOverlayVisible(false, true, [e](const QString& k, const QString& v) {
        if (e->platformFFI().isBound()) e->platformFFI().ffiBind().setLocalUiOption(k.toStdString(), v.toStdString());
      });
      delete self->_mobileActions;
      self->_mobileActions = nullptr;
    };
    _mobileActions = common::makeMobileActionsOverlayEntry(hide, _ffi, common::draggablePositions(_engine).mobileActions,
                                                           _body);
  }
}

void SessionViewPage::updateViews() {
  if (!_ffi || !_imageView) return;
  auto& registry = _engine.registry();
  const bool loaded = _ffi->ffiModel->pi.isSet.get();
  if (loaded && _imageView->isHidden()) {
    _imageView->show();
    _imageView->setGeometry(_desktop->rect());
  }
  followTextureDisplay();
  auto value = [&](auto state, bool fallback) { return state ? state->get() : fallback; };
  const bool zoom = value(common::PeerBoolOption::tryFind(registry, _peerId), false);
  const bool moved = value(common::RemoteCursorMovedState::tryFind(registry, _peerId), false);
  _imageView->setZoomCursor(zoom);
  _imageView->setKeyboardEnabled(value(common::KeyboardEnabledState::tryFind(registry, _peerId), true));
  _imageView->setRemoteCursorMoved(moved);
  _cursorView->setZoomCursor(zoom);
  // Shown while the remote cursor is; drawn while the peer moved it last, so
  // that handing the pointer back and forth repaints only the cursor.
  const bool showCursor = _kind == WindowType::RemoteDesktop && loaded && !_ffi->canvasModel->cursorEmbedded() &&
                          value(common::ShowRemoteCursorState::tryFind(registry, _peerId), false);
  _cursorView->setDrawn(moved);
  // Raised only as it appears: raising repaints the whole view under it.
  if (showCursor != _cursorView->isVisible()) {
    _cursorView->setVisible(showCursor);
    if (showCursor) _cursorView->raise();
  }
  if (_qualityRegion) _qualityRegion->raise();
  if (_toolbar) _toolbar->raise();
  if (_mobileActions && _mobileActions->bar()) _mobileActions->bar()->raise();
}

// The texture model follows every change of the display in view (-1: all
// of them), from the first one the peer info gives.
void SessionViewPage::followTextureDisplay() {
  if (!_ffi || _disposed || !_ffi->ffiModel->pi.isSet.get()) return;
  const int display = _ffi->ffiModel->pi.currentDisplay;
  if (_textureDisplay == display) return;
  _textureDisplay = display;
  _ffi->textureModel->updateCurrentDisplay(display);
}

void SessionViewPage::refresh() {
  if (!_ffi) return;
  followTextureDisplay();
  setProperty("viewOnly", viewOnly());
  if (const QVariant info = peerInfo(); info.isValid()) {
    setProperty("peerInfo", info);
    setProperty("cachedSessionData", cachedSessionData());
  }
  if (const QVariant r = remoteRect(); r.isValid()) setProperty("remoteRect", r);
  if (const QString f = fingerprint(); !f.isEmpty()) setProperty("fingerprint", f);
  if (const QVariant d = display(); d.isValid()) setProperty("display", d);
}

void SessionViewPage::refreshCursor() {
  if (!_ffi) return;
  _ffi->cursorModel->moveLocal();
  const auto canvas = CanvasCoords::fromCanvasModel(*_ffi->canvasModel);
  const auto cursor = CursorCoords::fromCursorModel(*_ffi->cursorModel);
  setProperty("canvas", QVariantMap{{"x", canvas.x},
                                    {"y", canvas.y},
                                    {"scale", canvas.scale},
                                    {"scrollX", canvas.scrollX},
                                    {"scrollY", canvas.scrollY},
                                    {"scrollStyle", scrollStyleName(canvas.scrollStyle)},
                                    {"size", QVariantMap{{"w", canvas.size.width()}, {"h", canvas.size.height()}}}});
  setProperty("cursorCoords", QVariantMap{{"offset_x", cursor.offset.x()}, {"offset_y", cursor.offset.y()}});
}

void SessionViewPage::beginDispose() {
  _disposed = true;
  for (QObject* o : {static_cast<QObject*>(_body), static_cast<QObject*>(_desktop), static_cast<QObject*>(_imageView),
                     static_cast<QObject*>(_qualityRegion), static_cast<QObject*>(_quality)})
    if (o) o->removeEventFilter(this);
  if (_imageView && _imageView->input())
    _imageView->input()->setPointerCallbacks({[] {}, [](QPointF) {}, [](const QMouseEvent&) {}});
}

bool SessionViewPage::takeCloseSessionOnDispose() {
  const QVariant keep = property("closeSessionOnDispose");
  return !(keep.typeId() == QMetaType::Bool && !keep.toBool());
}

// The image and cursor images of the page go.
void SessionViewPage::disposeViews() {
  _disposed = true;
  if (_engine.hasUi()) _engine.multiWindow().removeListener(this);
  if (!_ffi) return;
  delete _mobileActions;
  _mobileActions = nullptr;
  // The view state is saved from the image, before it goes (not when the
  // window goes with its engine: then nothing may wait for the core).
  if (_engine.hasUi()) _ffi->saveViewState();
  _ffi->imageModel->disposeImage();
  _ffi->cursorModel->disposeImages();
}

void SessionViewPage::disposeSession(bool closeSession) {
  auto& registry = _engine.registry();
  if (!_ffi) {
    common::removeSharedStates(registry, _peerId);
    common::ConnectionTypeState::remove(registry, _peerId);
    return;
  }
  if (_engine.hasUi()) {
    closeAndForget(&_engine, _ffi, _peerId, closeSession, _wakelockKey);
    return;
  }
  // The window goes with its engine: nothing may wait any more.
  _ffi->closed = true;
  if (closeSession && _ffi->started()) _engine.platformFFI().ffiBind().sessionClose(_ffi->sessionId);
  common::WakelockManager::of(_engine).disable(_wakelockKey);
  registry.removeIfSame(_peerId, _ffi);
  common::removeSharedStates(registry, _peerId);
  common::ConnectionTypeState::remove(registry, _peerId);
}

void SessionViewPage::log(const QString& line) const { _engine.log(line.toStdString()); }

QVariant SessionViewPage::peerInfo() const {
  if (!_ffi || !_ffi->ffiModel->pi.isSet.get()) return QVariant();
  const auto& m = *_ffi->ffiModel;
  QVariantMap permissions;
  for (const auto& [k, v] : *m.permissions) permissions[QString::fromStdString(k)] = v;
  return QVariantMap{{"platform", m.pi.platform},
                     {"username", m.pi.username},
                     {"hostname", m.pi.hostname},
                     {"version", m.pi.version},
                     {"sas_enabled", m.pi.sasEnabled},
                     {"permissions", permissions}};
}

bool SessionViewPage::viewOnly() const { return _ffi && _ffi->ffiModel->viewOnly; }

QString SessionViewPage::fingerprint() const {
  auto state = common::FingerprintState::tryFind(_engine.registry(), _peerId);
  return state ? state->get() : QString();
}

QString SessionViewPage::cachedSessionData() const {
  return _ffi ? QString::fromStdString(_ffi->ffiModel->cachedPeerData.toString()) : QString();
}

// The display the page was opened for, else the one its session shows.
QVariant SessionViewPage::display() const {
  if (auto d = optInt(_params.value("display"))) return static_cast<int>(*d);
  if (_ffi && _ffi->started()) return _ffi->ffiModel->pi.currentDisplay;
  return QVariant();
}

QVariant SessionViewPage::remoteRect() const {
  if (!_ffi || !_ffi->ffiModel->rect) return QVariant();
  return *_ffi->ffiModel->rect;
}

}  // namespace ui

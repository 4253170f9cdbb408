#include "desktop/pages/session_status_page.h"

#include <QJsonArray>
#include <QEvent>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "common/common.h"
#include "common/engine_bindings.h"
#include "common/shared_state.h"
#include "common/widgets/blockable_overlay.h"
#include "common/widgets/dialog.h"
#include "common/widgets/quality_monitor.h"
#include "common/window_state.h"
#include "desktop/pages/remote_image_view.h"
#include "desktop/pages/session_tab_page.h"
#include "engine.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/model.h"
#include "models/shortcut_model.h"
#include "models/native_model.h"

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

FfiStartArgs startArgsOf(const QVariantMap& p, WindowType kind) {
  FfiStartArgs a;
  a.id = p.value("id").toString();
  a.forceRelay = optBool(p.value("forceRelay"));
  a.isSharedPassword = optBool(p.value("isSharedPassword"));
  a.loginMethod = p.value("loginMethod").toString();
  a.password = optText(p.value("password"));
  a.connToken = optText(p.value("connToken"));
  if (auto d = optInt(p.value("display"))) a.display = static_cast<int>(*d);
  if (p.value("displays").typeId() == QMetaType::QVariantList) {
    std::vector<int32_t> displays;
    for (const auto& d : p.value("displays").toList()) displays.push_back(d.toInt());
    a.displays = std::move(displays);
  }
  a.isViewCamera = kind == WindowType::ViewCamera;
  a.switchUuid = optText(p.value("switch_uuid"));
  a.tabWindowId = optInt(p.value("tab_window_id"));
  return a;
}

// The page's end: closes the session (or leaves it to the window that took
// it over), then drops the page's wake-lock key, the session object and
// the peer's states.
QCoro::Task<> disposeSession(Engine* engine, std::shared_ptr<FFI> ffi, QString peerId, bool closeSession,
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

SessionStatusPage::SessionStatusPage(Engine& engine, WindowType kind, const QVariantMap& params, QWidget* parent)
    : QWidget(parent),
      _engine(engine),
      _kind(kind),
      _params(params),
      _peerId(params.value("id").toString()),
      _wakelockKey(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
  setObjectName("session-status-page");
  auto* content = new QWidget;
  content->setObjectName("session-status");
  // Light text on the dark area where the remote screen will be.
  content->setAttribute(Qt::WA_StyledBackground);
  content->setStyleSheet("QWidget#session-status { background: #1e1f24; } QLabel { color: #dcdde2; background: transparent; }"
                         " QLabel#session-title { color: white; }");
  auto* col = new QVBoxLayout(content);
  col->setAlignment(Qt::AlignCenter);
  auto label = [&](const char* name, int pointSize) {
    auto* l = new QLabel(content);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);  // peer texts come from outside
    l->setAlignment(Qt::AlignCenter);
    QFont f = l->font();
    f.setPointSize(pointSize);
    l->setFont(f);
    col->addWidget(l);
    return l;
  };
  _title = label("session-title", 18);
  _connection = label("session-connection", 12);
  _peer = label("session-peer", 12);
  _displays = label("session-displays", 11);
  // The remote image takes the place of the texts once the first frame is shown.
  auto* body = new QWidget;
  _body = new QStackedLayout(body);
  _body->setStackingMode(QStackedLayout::StackAll);
  _body->addWidget(content);
  _overlay = new common::BlockableOverlay(body, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_overlay);
  _overlayState = std::make_shared<common::BlockableOverlayState>(_overlay);
  // The peer's states exist before its session starts.
  common::initSharedStates(_engine.registry(), _peerId);
  common::ConnectionTypeState::init(_engine.registry(), _peerId);
  // The window sets the page's session id right after making it.
  QPointer<SessionStatusPage> self = this;
  _engine.scheduler().after(0, [self] {
    if (self) self->startSession();
  });
  refresh();
}

void SessionStatusPage::showImage() {
  if (_imageView || !_ffi || !_ffi->imageModel->hasImage()) return;
  _imageView = new ImagePaint(_ffi);
  _imageView->setCursorOverImage(true);
  auto* cursor = new CursorPaint(_ffi, _imageView);
  cursor->setGeometry(_imageView->rect());
  cursor->hide();
  _body->addWidget(_imageView);
  _body->setCurrentWidget(_imageView);
  // The peer's cursor is drawn over the image while the peer moves it.
  QPointer<CursorPaint> overlay = cursor;
  QPointer<ImagePaint> view = _imageView;
  auto follow = [overlay, view](bool moved) {
    if (view) view->setRemoteCursorMoved(moved);
    if (overlay) overlay->setVisible(moved);
  };
  if (auto moved = common::RemoteCursorMovedState::tryFind(_engine.registry(), _peerId)) {
    follow(moved->get());
    moved->listen(follow);
  }
  _imageView->installEventFilter(this);
  // The session's own shortcut actions, once its first frame is shown.
  if (_kind == WindowType::RemoteDesktop)
    registerSessionShortcutActions(_ffi, _engine.hasUi() ? &_engine.ui().tabs() : nullptr);
}

bool SessionStatusPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _imageView && event->type() == QEvent::Resize)
    for (auto* c : _imageView->findChildren<CursorPaint*>(Qt::FindDirectChildrenOnly)) c->setGeometry(_imageView->rect());
  return QWidget::eventFilter(watched, event);
}

void SessionStatusPage::startSession() {
  if (_started) return;
  _started = true;
  QUuid sessionId(property("sessionId").toString());
  if (sessionId.isNull()) sessionId = QUuid(validSessionId(_params.value("session_id")));
  _ffi = FFI::create(_engine, sessionId.isNull() ? std::nullopt : std::optional<QUuid>(sessionId));
  _engine.registry().put(_peerId, _ffi);
  _overlayState->applyFfi(*_ffi);
  connect(_ffi->ffiModel.get(), &FfiModel::changed, this, &SessionStatusPage::refresh);
  connect(_ffi->imageModel.get(), &ImageModel::changed, this, &SessionStatusPage::showImage);
  QPointer<SessionStatusPage> self = this;
  auto again = [self](const QString&) {
    if (self) self->refresh();
  };
  if (auto fingerprint = common::FingerprintState::tryFind(_engine.registry(), _peerId)) fingerprint->listen(again);
  if (auto type = common::ConnectionTypeState::tryFind(_engine.registry(), _peerId)) {
    type->secure.listen(again);
    type->direct.listen(again);
    type->streamType.listen(again);
  }
  // The window's count of remote tabs, once per window.
  auto& registry = _engine.registry();
  if (!registry.isRegistered<Observable<int>>(common::RemoteCountState::tag())) {
    common::RemoteCountState::init(registry);
    SessionTabWindow* window = nullptr;
    for (QObject* p = parent(); p && !window; p = p->parent()) window = qobject_cast<SessionTabWindow*>(p);
    if (window) {
      Engine* e = &_engine;
      auto follow = [e](int count) {
        if (auto state = e->registry().tryFind<Observable<int>>(common::RemoteCountState::tag())) state->set(count);
      };
      follow(window->remoteCount());
      connect(window, &SessionTabWindow::remoteCountChanged, window, follow);
    }
  }
  auto& dm = _ffi->dialogManager();
  try {
    _ffi->start(startArgsOf(_params, _kind));
  } catch (const std::exception& e) {
    _engine.log(std::string("failed to start the session of ") + _peerId.toStdString() + ": " + e.what());
  }
  if (!_ffi->started()) {
    refresh();
    return;
  }
  Engine* e = &_engine;
  const QString key = _ffi->sessionId.toString(QUuid::WithoutBraces);
  dm.showLoading(common::engineTranslate(_engine), "Connecting...", [e, key] {
    if (e->hasUi()) common::closeConnection(&e->ui().tabs(), key);
  });
  common::WakelockManager::of(_engine).enable(_wakelockKey);
  _ffi->ffiModel->updateEventListener(_ffi->sessionId, _peerId);
  _engine.multiWindow().addListener(this);
  auto& bind = _engine.platformFFI().ffiBind();
  dm.loadMobileActionsOverlayVisible(
      [&bind](const QString& k) { return QString::fromStdString(bind.getLocalUiOption(k.toStdString())); });
  // The quality panel over the session's area, shown while its option is on.
  auto* quality = new common::QualityMonitor(*_ffi->qualityMonitorModel, this);
  quality->move(8, 8);
  quality->raise();
  _ffi->qualityMonitorModel->checkShowQualityMonitor(_ffi->sessionId);
  refresh();
}

SessionStatusPage::~SessionStatusPage() {
  _engine.multiWindow().removeListener(this);
  const QVariant keep = property("closeSessionOnDispose");
  const bool closeSession = !(keep.typeId() == QMetaType::Bool && !keep.toBool());
  auto& registry = _engine.registry();
  if (!_ffi) {
    common::removeSharedStates(registry, _peerId);
    common::ConnectionTypeState::remove(registry, _peerId);
    return;
  }
  _engine.log(QString("REMOTE PAGE dispose session %1 %2")
                  .arg(_ffi->sessionId.toString(QUuid::WithoutBraces), _peerId)
                  .toStdString());
  _ffi->imageModel->disposeImage();
  _ffi->cursorModel->disposeImages();
  if (_engine.hasUi()) {
    disposeSession(&_engine, _ffi, _peerId, closeSession, _wakelockKey);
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

void SessionStatusPage::onWindowMinimize() { common::WakelockManager::of(_engine).disable(_wakelockKey); }
void SessionStatusPage::onWindowRestore() { common::WakelockManager::of(_engine).enable(_wakelockKey); }
void SessionStatusPage::onWindowMaximize() { common::WakelockManager::of(_engine).enable(_wakelockKey); }
void SessionStatusPage::onWindowFocus() {
  if (_engine.hasUi()) _engine.ui().state().isFocused.set(true);
}
void SessionStatusPage::onWindowBlur() {
  if (_engine.hasUi()) _engine.ui().state().isFocused.set(false);
}

QVariant SessionStatusPage::peerInfo() const {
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

bool SessionStatusPage::viewOnly() const { return _ffi && _ffi->ffiModel->viewOnly; }

QString SessionStatusPage::fingerprint() const {
  auto state = common::FingerprintState::tryFind(_engine.registry(), _peerId);
  return state ? state->get() : QString();
}

QString SessionStatusPage::cachedSessionData() const {
  return _ffi ? QString::fromStdString(_ffi->ffiModel->cachedPeerData.toString()) : QString();
}

// The display the page was opened for, else the one its session shows.
QVariant SessionStatusPage::display() const {
  if (auto d = optInt(_params.value("display"))) return static_cast<int>(*d);
  if (_ffi && _ffi->started()) return _ffi->ffiModel->pi.currentDisplay;
  return QVariant();
}

QVariant SessionStatusPage::remoteRect() const {
  if (!_ffi || !_ffi->ffiModel->rect) return QVariant();
  return *_ffi->ffiModel->rect;
}

QString SessionStatusPage::statusText() const {
  return QStringList{_title->text(), _connection->text(), _peer->text(), _displays->text()}.join('\n');
}

void SessionStatusPage::refresh() {
  // The window's view of the page, in step with the session.
  if (_ffi) {
    setProperty("viewOnly", viewOnly());
    if (const QVariant info = peerInfo(); info.isValid()) {
      setProperty("peerInfo", info);
      setProperty("cachedSessionData", cachedSessionData());
    }
    if (const QVariant r = remoteRect(); r.isValid()) setProperty("remoteRect", r);
    if (const QString f = fingerprint(); !f.isEmpty()) setProperty("fingerprint", f);
  }
  if (const QVariant d = display(); d.isValid()) setProperty("display", d);
  auto tr = [this](const QString& key) {
    return _engine.platformFFI().isBound() ? common::translate(common::engineTranslate(_engine), key) : key;
  };
  _title->setText(common::formatID(_peerId) + " - " + tr(sessionKindLabel(_kind)));
  const FfiModel* m = _ffi ? _ffi->ffiModel.get() : nullptr;
  QString connection;
  if (_ffi && _ffi->closed) {
    connection = tr("Closed");
  } else if (!m || !m->pi.isSet.get()) {
    connection = tr("Connecting...");
  } else {
    QStringList parts{tr("Connected")};
    auto type = common::ConnectionTypeState::tryFind(_engine.registry(), _peerId);
    if (type && type->isValid()) {
      parts << common::getConnectionText(common::engineTranslate(_engine), type->secure.get() == "secure",
                                         type->direct.get().isEmpty(), type->streamType.get());
    }
    connection = parts.join(" - ");
  }
  _connection->setText(connection);
  if (!m || !m->pi.isSet.get()) {
    _peer->clear();
    _displays->clear();
    return;
  }
  const auto& pi = m->pi;
  QStringList peer;
  for (const QString& part : {pi.platform, pi.hostname, pi.username, pi.version})
    if (!part.isEmpty()) peer << part;
  _peer->setText(peer.join(" - "));
  QStringList lines;
  for (size_t i = 0; i < pi.displays.size(); ++i) {
    const auto& d = pi.displays[i];
    const bool shown = pi.currentDisplay == -1 || pi.currentDisplay == static_cast<int>(i);
    lines << QString("%1 %2: %3 x %4 (%5, %6)%7")
                 .arg(tr("Display"))
                 .arg(i + 1)
                 .arg(d.width)
                 .arg(d.height)
                 .arg(d.x)
                 .arg(d.y)
                 .arg(shown ? "  *" : "");
  }
  _displays->setText(lines.join('\n'));
}

}  // namespace ui

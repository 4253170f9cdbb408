#include "desktop/pages/terminal_tab_page.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "base/object_registry.h"
#include "common/common.h"
#include "desktop/pages/session_tab_page.h"
#include "desktop/pages/terminal_connection_manager.h"
#include "generated_bridge/bridge_exception.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/model.h"
#include "models/terminal_clipboard_writer.h"
#include "models/terminal_model.h"

namespace ui {

namespace {

constexpr const char* kOption = "allow-terminal-clipboard-write";
constexpr const char* kHostTag = "terminal_clipboard_notice";

// Two overlapping pages: the copy icon, drawn so that no font must have it.
QPixmap copyIcon(int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 1.5));
  const double s = size;
  p.drawRoundedRect(QRectF(s * 0.35, s * 0.1, s * 0.5, s * 0.6), 2, 2);
  p.fillRect(QRectF(s * 0.1, s * 0.3, s * 0.5, s * 0.6), QColor(0x2C, 0x2C, 0x2E));
  p.drawRoundedRect(QRectF(s * 0.1, s * 0.3, s * 0.5, s * 0.6), 2, 2);
  return pm;
}

}  // namespace

std::optional<TerminalClipboardNoticeRequest> TerminalClipboardNoticeCoordinator::recordBlocked(
    const std::function<bool(const TerminalTabSource&)>& canWrite, const QString& option, const TerminalTabSource& source,
    const QString& text) {
  if (!canWrite(source)) return std::nullopt;
  if (option != QLatin1String("Y") && !option.isEmpty()) return std::nullopt;
  if (showing && busy) return std::nullopt;  // dropped while an action runs
  const bool canConfigure = showing && current ? current->canConfigure : option.isEmpty();
  current = TerminalClipboardNoticeRequest{source, text, canConfigure};
  if (showing) {
    notify();
    return std::nullopt;
  }
  showing = true;
  notify();
  return current;
}

std::optional<TerminalClipboardNoticeRequest> TerminalClipboardNoticeCoordinator::currentForSource(
    const TerminalTabSource& source) const {
  if (current && current->source == source) return current;
  return std::nullopt;
}

bool TerminalClipboardNoticeCoordinator::beginClose() {
  if (!showing) return false;
  busy = true;
  notify();
  return true;
}

std::optional<TerminalClipboardNoticeRequest> TerminalClipboardNoticeCoordinator::claimCurrentAction() {
  if (!showing || busy || !current) return std::nullopt;
  busy = true;
  notify();
  return current;
}

void TerminalClipboardNoticeCoordinator::releaseAction() {
  if (!busy) return;
  busy = false;
  notify();
}

void TerminalClipboardNoticeCoordinator::clear() {
  current.reset();
  showing = false;
  busy = false;
}

TerminalClipboardNotice::TerminalClipboardNotice(Engine& engine, TerminalClipboardNoticeCoordinator& coordinator,
                                                 bool canConfigure, QWidget* parent)
    : QWidget(parent), _coordinator(coordinator) {
  setObjectName("terminalClipboardNotice");
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet("QWidget#terminalClipboardNotice { background: #2C2C2E; border-radius: 8px; } QLabel { color: white; }");
  common::CoreTranslate tr;
  if (engine.platformFFI().isBound()) tr = common::engineTranslate(engine);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  auto* icon = new QLabel(this);
  icon->setPixmap(copyIcon(16));
  auto* tip = new QLabel(common::translate(tr, "terminal-clipboard-write-tip"), this);
  tip->setObjectName("terminalClipboardTip");
  tip->setWordWrap(true);
  _negative = new QPushButton(common::translate(tr, canConfigure ? "Decline" : "Dismiss"), this);
  _negative->setObjectName("terminalClipboardNegative");
  _positive = new QPushButton(common::translate(tr, canConfigure ? "Enable" : "Copy to clipboard"), this);
  _positive->setObjectName("terminalClipboardPositive");
  row->addWidget(icon);
  row->addWidget(tip, 1);
  row->addWidget(_negative);
  row->addWidget(_positive);
  connect(_positive, &QPushButton::clicked, this, [this] {
    if (onPositive) onPositive();
  });
  connect(_negative, &QPushButton::clicked, this, [this] {
    if (onNegative) onNegative();
  });
  qApp->installEventFilter(this);
  refresh();
}

// Closed with the keys on it: they go back to where they came from.
TerminalClipboardNotice::~TerminalClipboardNotice() {
  QWidget* f = QApplication::focusWidget();
  if (f && isAncestorOf(f) && _keysFrom) _keysFrom->setFocus(Qt::OtherFocusReason);
}

bool TerminalClipboardNotice::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w || w->window() != window() || !isVisible()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  const bool inside = isAncestorOf(w);
  const bool toNotice =
      key->key() == Qt::Key_F6 && (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) && !inside;
  const bool round = inside && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab);
  const bool back = inside && key->key() == Qt::Key_Escape;
  if (!toNotice && !round && !back) return false;
  if (type == QEvent::ShortcutOverride) {
    key->accept();  // the notice's key, not a shortcut of the window
    return true;
  }
  QPushButton* buttons[] = {_negative, _positive};
  if (toNotice) {
    _keysFrom = QApplication::focusWidget();
    for (QPushButton* b : buttons)
      if (b->isEnabled()) {
        b->setFocus(Qt::TabFocusReason);
        break;
      }
  } else if (round) {
    QPushButton* other = w == _negative ? _positive : _negative;
    if (other->isEnabled()) other->setFocus(key->key() == Qt::Key_Tab ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  } else if (_keysFrom) {
    _keysFrom->setFocus(Qt::OtherFocusReason);
  }
  return true;
}

void TerminalClipboardNotice::refresh() {
  const bool enabled = _coordinator.showing && !_coordinator.busy && _coordinator.current.has_value();
  _positive->setEnabled(enabled);
  _negative->setEnabled(enabled);
}

TerminalClipboardNoticeHost::TerminalClipboardNoticeHost(Engine& engine, SessionTabWindow& window)
    : _engine(engine), _window(&window) {
  _coordinator.onChanged = [this] {
    if (_notice) _notice->refresh();
  };
}

TerminalClipboardNoticeHost::~TerminalClipboardNoticeHost() {
  _coordinator.onChanged = nullptr;
  if (_notice) delete _notice.data();
}

TerminalClipboardNoticeHost* TerminalClipboardNoticeHost::of(Engine& engine, SessionTabWindow* window) {
  if (window == nullptr) return nullptr;
  auto& registry = engine.registry();
  auto found = registry.tryFind<TerminalClipboardNoticeHost>(kHostTag);
  if (!found) found = registry.put(kHostTag, std::make_shared<TerminalClipboardNoticeHost>(engine, *window));
  return found.get();
}

QString TerminalClipboardNoticeHost::option() const {
  if (!_engine.platformFFI().isBound()) return {};
  return QString::fromStdString(_engine.platformFFI().ffiBind().mainGetLocalOption(kOption));
}

bool TerminalClipboardNoticeHost::canConfigure() const {
  if (!_engine.platformFFI().isBound()) return false;
  auto& bind = _engine.platformFFI().ffiBind();
  return !bind.isDisableSettings() && !bind.mainIsOptionFixed(kOption);
}

bool TerminalClipboardNoticeHost::canHandleRequest() const {
  return canHandleTerminalClipboardWriteRequest(canConfigure(), option());
}

bool TerminalClipboardNoticeHost::canWrite(const TerminalTabSource& source) const {
  if (!canHandleRequest()) return false;
  auto ffi = TerminalConnectionManager::getExistingConnection(_engine, source.peerId);
  if (!ffi || ffi->closed) return false;
  if (ffi->ffiModel && ffi->ffiModel->permissions) {
    auto it = ffi->ffiModel->permissions->find("clipboard");
    if (it != ffi->ffiModel->permissions->end() && !it->second) return false;
  }
  if (!_window || !_window->controller().indexOf(source.tabKey)) return false;
  return ffi->terminalModels.contains(static_cast<int>(source.terminalId));
}

void TerminalClipboardNoticeHost::writeBlocked(const TerminalTabSource& source, const QString& text) {
  if (!_window) return;
  auto request = _coordinator.recordBlocked([this](const TerminalTabSource& s) { return canWrite(s); }, option(), source, text);
  if (request) show(*request);
}

void TerminalClipboardNoticeHost::writeSucceeded(const TerminalTabSource& source) {
  if (_coordinator.currentForSource(source)) close();
}

void TerminalClipboardNoticeHost::tabRemoved(const QString& tabKey) {
  if (_coordinator.current && _coordinator.current->source.tabKey == tabKey) close();
}

void TerminalClipboardNoticeHost::clearAll() {
  _coordinator.clear();
  if (_notice) _notice->deleteLater();
  _notice = nullptr;
}

// The notice stays at the top of the window until it is closed.
void TerminalClipboardNoticeHost::show(const TerminalClipboardNoticeRequest& request) {
  if (!_window) return;
  auto* notice = new TerminalClipboardNotice(_engine, _coordinator, request.canConfigure, _window);
  notice->onPositive = [this] { positive(); };
  notice->onNegative = [this] { negative(); };
  const int width = std::min(_window->width() - 24, 640);
  notice->setFixedWidth(std::max(width, 200));
  notice->adjustSize();
  notice->move((_window->width() - notice->width()) / 2, 44);
  notice->show();
  notice->raise();
  _notice = notice;
}

void TerminalClipboardNoticeHost::close() {
  if (!_coordinator.beginClose()) return;
  if (!_notice) {
    _engine.log("[TerminalTabPage] Clipboard notice controller is missing");
    _coordinator.clear();
    return;
  }
  _notice->deleteLater();
  closed();
}

void TerminalClipboardNoticeHost::closed() {
  _notice = nullptr;
  _coordinator.clear();
}

// Writes the newest text; from an unset option it also stores "Y", and the
// notice closes once that is stored.
void TerminalClipboardNoticeHost::positive() {
  auto request = _coordinator.claimCurrentAction();
  if (!request) return;
  const bool written = canWrite(request->source) &&
                       writeTerminalClipboardPlatform(request->text, [this](const QString& l) { _engine.log(l.toStdString()); });
  if (!written || !request->canConfigure) {
    _coordinator.releaseAction();
    if (written) close();
    return;
  }
  auto call = _engine.platformFFI().ffiBind().mainSetLocalOption(kOption, "Y");
  std::weak_ptr<TerminalClipboardNoticeHost> weak = _engine.registry().tryFind<TerminalClipboardNoticeHost>(kHostTag);
  Engine* e = &_engine;
  call.then([weak, e](const auto& f) {
    auto self = weak.lock();
    if (!self) return;
    self->_coordinator.releaseAction();
    if (f.hasError()) {
      e->log("[TerminalTabPage] Failed to complete terminal clipboard write: " + bridge::errorText(f.error()));
      return;
    }
    self->close();
  });
}

void TerminalClipboardNoticeHost::negative() {
  auto request = _coordinator.claimCurrentAction();
  if (!request) return;
  if (!request->canConfigure) {
    _coordinator.releaseAction();
    close();
    return;
  }
  auto call = _engine.platformFFI().ffiBind().mainSetLocalOption(kOption, "N");
  std::weak_ptr<TerminalClipboardNoticeHost> weak =
      _engine.registry().tryFind<TerminalClipboardNoticeHost>(kHostTag);
  Engine* e = &_engine;
  call.then([weak, e](const auto& f) {
    auto self = weak.lock();
    if (!self) return;
    if (f.hasError()) {
      e->log("[TerminalTabPage] Failed to save terminal clipboard permission: " + bridge::errorText(f.error()));
      self->_coordinator.releaseAction();
      return;
    }
    self->_coordinator.releaseAction();
    self->close();
  });
}

}  // namespace ui

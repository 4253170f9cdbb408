#include "desktop/pages/terminal_page.h"

#include <QKeyEvent>
#include <QVBoxLayout>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "base/scheduler.h"
#include "common/common.h"
#include "common/widgets/dialog.h"
#include "common/window_shell.h"
#include "desktop/pages/session_tab_page.h"
#include "desktop/pages/start_params.h"
#include "desktop/pages/terminal_connection_manager.h"
#include "desktop/pages/terminal_tab_page.h"
#include "desktop/widgets/terminal_view.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/model.h"
#include "models/terminal_model.h"

namespace ui {

namespace {


// The tab's end: a remote terminal that is not kept is asked to close (the
// call goes out before the session can close), then the model goes and the
// session reference is given back.
void endTab(Engine* engine, const std::shared_ptr<TerminalModel>& model, const QString& peer, bool closeRemote) {
  if (closeRemote) model->closeTerminalDetached();
  model->dispose();
  TerminalConnectionManager::releaseConnection(*engine, peer);
}

}  // namespace

std::optional<std::pair<QString, int64_t>> parseTerminalTabKey(const QString& key,
                                                               const std::function<void(const QString&)>& log) {
  const auto at = key.lastIndexOf('_');
  if (at <= 0) {
    if (log) log("[TerminalTabPage] Invalid tabKey format: " + key);
    return std::nullopt;
  }
  bool ok = false;
  const qlonglong id = key.mid(at + 1).toLongLong(&ok);
  if (!ok || key.mid(at + 1).startsWith('+')) {
    if (log) log("[TerminalTabPage] Invalid terminalId in tabKey: " + key);
    return std::nullopt;
  }
  return std::pair(key.left(at), static_cast<int64_t>(id));
}

TerminalPage::TerminalPage(WindowShell& shell, const QVariantMap& params, QWidget* parent)
    : QWidget(parent),
      _shell(shell),
      _peerId(params.value("id").toString()),
      _terminalId(static_cast<int64_t>(params.value("terminalId").toDouble())),
      _tabKey(params.value("tabKey").toString()) {
  setObjectName("terminalPage");
  setProperty("startParams", params);
  for (QWidget* w = parent; w != nullptr && !_window; w = w->parentWidget()) _window = qobject_cast<SessionTabWindow*>(w);
  Engine& engine = shell.engine();
  TerminalConnectionArgs args;
  args.peerId = _peerId;
  args.password = startParamText(params.value("password"));
  args.isSharedPassword = startParamBool(params.value("isSharedPassword"));
  args.forceRelay = startParamBool(params.value("forceRelay"));
  args.connToken = startParamText(params.value("connToken"));
  args.loginMethod = params.value("loginMethod").toString();
  _ffi = TerminalConnectionManager::getConnection(engine, args);
  _model = std::make_shared<TerminalModel>(*_ffi, _terminalId);
  // Clipboard writes that need the user go to the window's notice.
  const TerminalTabSource source{_peerId, _tabKey, _terminalId};
  QPointer<SessionTabWindow> window = _window;
  Engine* e = &engine;
  auto* notice = TerminalClipboardNoticeHost::of(engine, _window);
  if (notice && notice->canHandleRequest())
    _model->onClipboardWriteBlocked = [e, window, source](const QString& text) {
      if (auto* host = TerminalClipboardNoticeHost::of(*e, window)) host->writeBlocked(source, text);
    };
  _model->onClipboardWriteSucceeded = [e, window, source](const QString&) {
    if (auto* host = TerminalClipboardNoticeHost::of(*e, window)) host->writeSucceeded(source);
  };
  _shell.log(QString("[TerminalPage] Terminal model created for terminal %1").arg(_terminalId));
  _ffi->registerTerminalModel(static_cast<int>(_terminalId), _model);
  if (_ffi->dialogManager().overlay() == nullptr) _ffi->dialogManager().setOverlay(this);

  _view = new TerminalView(_model->terminal, this);
  _view->installEventFilter(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_view);
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet("QWidget#terminalPage { background: #1e1e1e; }");

  QPointer<TerminalPage> self = this;
  _model->onTerminalClosed = [self] {
    // The tab goes after the event that ended it has been handled.
    if (!self) return;
    self->_shell.engine().scheduler().after(0, [self] {
      if (!self || !self->_window) return;
      if (auto i = self->_window->controller().indexOf(self->_tabKey)) self->_window->closeTab(*i);
    });
  };
  engine.scheduler().after(0, [self] {
    if (self) self->afterFirstFrame();
  });
}

TerminalPage::~TerminalPage() {
  Engine& engine = _shell.engine();
  _ffi->unregisterTerminalModel(static_cast<int>(_terminalId));
  if (_ffi->dialogManager().overlay() == this) {
    _ffi->dialogManager().dismissAll();
    _ffi->dialogManager().setOverlay(nullptr);
  }
  // Kept terminals: the option on and this the peer's last tab, or the
  // whole window closing.
  const bool withWindow = property("closedWithWindow").toBool();
  bool keep = false;
  if (!_ffi->closed && engine.platformFFI().isBound()) {
    try {
      if (engine.platformFFI().ffiBind().sessionGetToggleOptionSync(_ffi->sessionId, "terminal-persistent")) {
        int others = 0;
        if (_window && !withWindow)
          for (const auto& t : _window->controller().state().tabs)
            if (t.key != _tabKey && parseTerminalTabKey(t.key).value_or(std::pair(QString(), 0)).first == _peerId) ++others;
        keep = withWindow || others == 0;
      }
    } catch (const std::exception&) {
    }
  }
  _model->onTerminalClosed = nullptr;
  if (auto* notice = TerminalClipboardNoticeHost::of(engine, _window)) {
    if (withWindow)
      notice->clearAll();
    else
      notice->tabRemoved(_tabKey);
  }
  endTab(&engine, _model, _peerId, !keep);
}

SessionTabWindow* TerminalPage::tabWindow() const { return _window; }

void TerminalPage::afterFirstFrame() {
  if (_window && _window->controller().onSelected) _window->controller().onSelected(_peerId);
  Engine& engine = _shell.engine();
  // Another tab shares the session, or its peer information is already
  // here: the terminal opens at once.
  const bool ready = _ffi->ffiModel && _ffi->ffiModel->pi.isSet.get();
  if (ready || (TerminalConnectionManager::hasConnection(engine, _peerId) &&
                TerminalConnectionManager::getTerminalCount(engine, _peerId) > 1)) {
    _model->openTerminal();
    _view->setFocus();
    return;
  }
  common::CoreTranslate tr;
  if (_shell.core()) tr = common::engineTranslate(engine);
  QPointer<SessionTabWindow> window = _window;
  _loadingTag = _ffi->dialogManager().showLoading(tr, "Connecting...", [window] {
    if (window) window->closeFromConnection();
  });
  _view->setFocus();
}

bool TerminalPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _view && event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    if (handleShortcut(k->key(), k->modifiers())) return true;
  }
  return QWidget::eventFilter(watched, event);
}

// The window's keys: Command+T, Command+W, Option+Left and Right, Command+1 to 9.
bool TerminalPage::handleShortcut(int key, Qt::KeyboardModifiers mods) {
  if (!_window) return false;
  auto& c = _window->controller();
  const bool command = mods & Qt::ControlModifier;
  const bool shift = mods & Qt::ShiftModifier;
  if (command && !shift && key == Qt::Key_T) {
    QJsonObject params = QJsonObject::fromVariantMap(property("startParams").toMap());
    params.remove("terminalId");
    const int s = c.selected();
    if (s >= 0 && s < c.length())
      if (auto parsed = parseTerminalTabKey(c.state().tabs[static_cast<size_t>(s)].key)) params["id"] = parsed->first;
    _window->addTerminal(params, false);
    return true;
  }
  if (command && !shift && key == Qt::Key_W) {
    if (c.length() <= 1) return false;
    _window->requestCloseTab(c.state().tabs[static_cast<size_t>(c.selected())].key);
    return true;
  }
  if ((mods & Qt::AltModifier) && (key == Qt::Key_Left || key == Qt::Key_Right)) {
    const int next = c.selected() + (key == Qt::Key_Left ? -1 : 1);
    if (next >= 0 && next < c.length()) c.jumpTo(next);
    return true;
  }
  if (command && key >= Qt::Key_1 && key <= Qt::Key_9) {
    const int index = key - Qt::Key_1;
    if (index >= c.length()) return false;
    c.jumpTo(index);
    return true;
  }
  return false;
}

}  // namespace ui

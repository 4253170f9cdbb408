#include "desktop/pages/session_tab_page.h"

#include <cmath>
#include <set>
#include <stdexcept>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include "base/desktop_multi_window.h"
#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "base/option_helpers.h"
#include "base/scheduler.h"
#include "base/window_state.h"
#include "common/shell_services.h"
#include "common/window_positions.h"
#include "common/window_shell.h"
#include "desktop/widgets/relative_mouse_mode_hint.h"
#include "generated_bridge/kelvoran_impl.h"
#include "generated_bridge/option_keys.h"
#include "models/model.h"
#include "models/terminal_model.h"
#include "utils/multi_window_manager.h"

namespace ui {

namespace keys = ::ui::option_keys;

QString newSessionMethod(WindowType kind) {
  switch (kind) {
    case WindowType::RemoteDesktop: return "new_remote_desktop";
    case WindowType::ViewCamera: return "new_view_camera";
    case WindowType::FileTransfer: return "new_file_transfer";
    case WindowType::PortForward: return "new_port_forward";
    case WindowType::Terminal: return "new_terminal";
    default: return {};
  }
}

DesktopTabType desktopTabTypeOf(WindowType kind) {
  switch (kind) {
    case WindowType::FileTransfer: return DesktopTabType::fileTransfer;
    case WindowType::ViewCamera: return DesktopTabType::viewCamera;
    case WindowType::PortForward: return DesktopTabType::portForward;
    case WindowType::Terminal: return DesktopTabType::terminal;
    default: return DesktopTabType::remoteScreen;
  }
}

QString validSessionId(const QVariant& value) {
  if (value.typeId() != QMetaType::QString) return {};
  const QString text = value.toString().trimmed();
  const QUuid id(text);
  return id.isNull() ? QString() : id.toString(QUuid::WithoutBraces).toLower();
}

std::vector<MenuEntry> sessionTabMenuEntries(const SessionTabMenuState& st, const SessionTabMenuActions& a,
                                             const std::function<QString(const QString&)>& translate) {
  auto tr = [&](const char* key) { return translate ? translate(key) : QString(key); };
  const QVariantMap permissions = st.peerInfo.value("permissions").toMap();
  // A permission is granted unless the peer says false.
  auto allowed = [&](const char* name) {
    const QVariant v = permissions.value(name);
    return !(v.typeId() == QMetaType::Bool && !v.toBool());
  };
  const QString platform = st.peerInfo.value("platform").toString();
  std::vector<MenuEntry> out;
  out.push_back(MenuEntry::button(tr(st.toolbarHidden ? "Show Toolbar" : "Hide Toolbar"), a.switchToolbar));
  if (st.tabCount > 1) out.push_back(MenuEntry::button(tr("Move tab to new window"), a.moveTabToNewWindow));
  if (st.kind == WindowType::RemoteDesktop) {
    if (allowed("restart") && (platform == "Linux" || platform == "Windows" || platform == "Mac OS"))
      out.push_back(MenuEntry::button(tr("Restart remote device"), a.restartRemoteDevice));
    if (allowed("keyboard") && !st.viewOnly) {
      out.push_back(MenuEntry::button(tr("Insert Lock"), a.insertLock));
      if (platform == "Linux" || st.peerInfo.value("sas_enabled").toBool())
        out.push_back(MenuEntry::button(tr("Insert Ctrl + Alt + Del"), a.insertCtrlAltDel));
    }
  }
  out.push_back(MenuEntry::divider());
  out.push_back(MenuEntry::button(tr("Copy Fingerprint"), a.copyFingerprint));
  out.push_back(MenuEntry::button(tr("Close"), a.close));
  return out;
}

MenuConfig sessionTabMenuConfig() {
  MenuConfig c;
  c.height = 20;
  c.dividerHeight = 12;
  c.commonColor = 0xFF2C8CFF;
  return c;
}

SessionTabWindow::~SessionTabWindow() {
  if (_engine.hasUi() && &_engine.ui().tabs() == &_controller) _engine.ui().registerTabs(nullptr);
  delete _view;
}

SessionTabWindow::SessionTabWindow(WindowShell& shell, WindowType kind, const QVariantMap& startMap)
    : _shell(shell), _engine(shell.engine()), _kind(kind), _controller(desktopTabTypeOf(kind)),
      _closingLoop(shell.engine().scheduler()) {
  setObjectName("session-window");
  Engine& engine = _shell.engine();
  engine.ui().registerTabs(&_controller);
  _view = new DesktopTab(_controller, this);
  _view->setObjectName("session-tabs");
  _view->setScheduler(engine.scheduler());
  _view->setSelectedBorderColor(QColor::fromRgba(kAccent));
  auto* layout = new QVBoxLayout(this);
  const int border = static_cast<int>(engine.ui().state().windowBorderWidth.get());
  layout->setContentsMargins(border, border, border, border);
  layout->addWidget(_view);
  // The border in the theme's window-border colour, none in full screen.
  QPointer<SessionTabWindow> guard = this;
  engine.ui().state().windowBorderWidth.listen([guard](const double& width) {
    if (!guard) return;
    const int w = static_cast<int>(width);
    guard->layout()->setContentsMargins(w, w, w, w);
    guard->update();
  });

  // The bar is the title bar: it drags, maximises and follows the window.
  Engine* e = &engine;
  const int64_t id = _shell.windowId();
  QPointer<SessionTabWindow> self = this;
  TabBarWindow bar;
  bar.isMaximized = [self] { return self && self->window()->isMaximized(); };
  bar.setWindowMaximized = [e, id](bool maximize) {
    WindowController c(*e, id);
    maximize ? c.maximize() : c.unmaximize();
  };
  bar.startDragging = [e, id] { WindowController(*e, id).startDragging(); };
  bar.setMovable = [e, id](bool movable) {
    if (!movable) WindowController(*e, id).setMovable();
  };
  bar.state = &engine.ui().state();
  bar.scheduler = &engine.scheduler();
  bar.log = [e](const QString& line) { e->log(line.toStdString()); };
  WindowShell* ws = &_shell;
  bar.saveFrame = [ws, kind = _kind, id](bool flush) { return ws->positions().saveWindowPosition(kind, id, flush); };
  _view->setWindow(std::move(bar));

  auto translateTail = [self](const QString& k) {
    if (!self || !self->_shell.core()) return k;
    return common::engineTranslate(self->_shell.engine())(k);
  };
  if (_kind == WindowType::Terminal) {
    // A terminal window's bar ends with "New tab": one more terminal of the selected tab's peer.
    common::ActionIcon::Options o;
    o.message = "New tab";
    o.icon = tabbarGlyphIcon(tabbar_glyph::kAdd, "+");
    o.iconSize = 12;
    o.boxSize = 27;
    o.onTap = [self] {
      if (!self) return;
      const auto& tabs = self->_controller.state().tabs;
      const int s = self->_controller.selected();
      if (s < 0 || s >= static_cast<int>(tabs.size())) return;
      const QString key = tabs[static_cast<size_t>(s)].key;
      const auto at = key.lastIndexOf('_');
      if (at <= 0) return;
      QJsonObject params;
      if (tabs[static_cast<size_t>(s)].page)
        params = QJsonObject::fromVariantMap(tabs[static_cast<size_t>(s)].page->property("startParams").toMap());
      params.remove("terminalId");
      params["id"] = key.left(at);
      self->addTerminal(params, false);
    };
    auto* add = new common::ActionIcon(std::move(o), translateTail, engine.scheduler(), TabbarTheme::light(), _view);
    add->setObjectName("addButton");
    _view->setTail(add);
  } else {
    // A remote-desktop bar shows relative mouse mode's exit shortcut before its add button.
    if (_kind == WindowType::RemoteDesktop)
      _view->setTail(new RelativeMouseModeHint(_controller, engine.ui().state(), translateTail, _view));
    _view->setTail(makeAddButton(
        _view, engine.scheduler(), [e] { e->multiWindow().invokeMethod(0, "main_window_on_top", QString()); },
        translateTail));
  }
  _view->setLabelGetter([self](const QString& peerId) { return self ? self->tabLabel(peerId) : peerId; });
  _view->setTabMenuBuilder([self](const QString& key, QWidget* overlay, std::function<void()> close) -> QWidget* {
    return self ? self->buildTabMenu(key, overlay, std::move(close)) : nullptr;
  });
  if (auto* core = _shell.core()) _controller.oneWayBuild = core->isIncomingOnly() || core->isOutgoingOnly();
  _controller.log = [e](const QString& line) { e->log(line.toStdString()); };
  // The selected session is the core's current one and names the window.
  _controller.onSelected = [self](const QString& key) {
    if (!self) return;
    auto& shell = self->_shell;
    QWidget* page = self->pageOf(key);
    if (auto* core = shell.core(); core && page && (self->_kind == WindowType::RemoteDesktop || self->_kind == WindowType::ViewCamera))
      core->setCurSessionId(QUuid(page->property("sessionId").toString()));
    WindowController(shell.engine(), shell.windowId()).setTitle(self->tabLabel(key) + " - " + shell.getWindowName());
  };
  _controller.onRemoved = [self](int, const QString&) {
    if (!self) return;
    if (self->_controller.length() == 0) {
      // A port-forward window asks once; the others keep asking until hidden.
      if (self->_kind == WindowType::PortForward) {
        self->windowCloseRequested();
      } else {
        self->startClosingLoop();
      }
    }
    self->setRemoteCount(self->_controller.length());
  };
  if (_kind == WindowType::Terminal)
    addTerminal(QJsonObject::fromVariantMap(startMap), false);
  else
    addSession(QJsonObject::fromVariantMap(startMap));
  setRemoteCount(_controller.length());
}

// The border ring around the bar and pages (the margins of the layout).
void SessionTabWindow::paintEvent(QPaintEvent*) {
  const int w = layout()->contentsMargins().left();
  if (w <= 0) return;
  QPainter p(this);
  const QColor c = ColorThemeExtension::of(windowIsDark(this)).windowBorder;
  p.fillRect(QRect(0, 0, width(), w), c);
  p.fillRect(QRect(0, height() - w, width(), w), c);
  p.fillRect(QRect(0, 0, w, height()), c);
  p.fillRect(QRect(width() - w, 0, w, height()), c);
}

// The alias and the host name of the peer's record, when the core has them.
QString SessionTabWindow::tabLabel(const QString& peerId) const {
  auto* core = _shell.core();
  if (core == nullptr) return peerId;
  const QString alias = QString::fromStdString(core->mainGetPeerOptionSync(peerId.toStdString(), std::string(keys::peer::kAlias)));
  const QString record = QString::fromStdString(core->mainGetPeerSync(peerId.toStdString()));
  QPointer<const SessionTabWindow> self = this;
  return getDesktopTabLabel(peerId, alias, record, [self](const QString& line) {
    if (self) self->_shell.log(line);
  });
}

void SessionTabWindow::setRemoteCount(int count) {
  if (count == _remoteCount) return;
  _remoteCount = count;
  emit remoteCountChanged(count);
}

QWidget* SessionTabWindow::pageOf(const QString& peerId) const {
  const auto i = _controller.indexOf(peerId);
  return i ? pageAt(*i) : nullptr;
}

// A terminal tab's menu: "New tab" for its peer and the switch that keeps
// the peer's terminals running when the connection ends.
QWidget* SessionTabWindow::buildTerminalTabMenu(const QString& key, QWidget* overlay, std::function<void()> close) {
  const auto at = key.lastIndexOf('_');
  std::vector<MenuEntry> entries;
  std::function<QString(const QString&)> tr = [](const QString& k) { return k; };
  if (_shell.core()) tr = common::engineTranslate(_shell.engine());
  auto ffi = at > 0 ? _engine.registry().tryFind<FFI>("terminal_" + key.left(at)) : nullptr;
  bool numbered = false;
  if (at > 0) key.mid(at + 1).toLongLong(&numbered);
  if (numbered) {
    const QString peer = key.left(at);
    QPointer<SessionTabWindow> self = this;
    entries.push_back(MenuEntry::button(tr("New tab"), [self, key, peer] {
      if (!self) return;
      QJsonObject params;
      if (auto i = self->_controller.indexOf(key); i && self->pageAt(*i))
        params = QJsonObject::fromVariantMap(self->pageAt(*i)->property("startParams").toMap());
      params.remove("terminalId");
      params["id"] = peer;
      self->addTerminal(params, false);
    }));
    entries.push_back(MenuEntry::divider());
    auto value = std::make_shared<bool>(false);
    Engine* e = &_engine;
    const QUuid sid = ffi ? ffi->sessionId : QUuid();
    if (ffi && e->platformFFI().isBound()) *value = e->platformFFI().ffiBind().sessionGetToggleOptionSync(sid, "terminal-persistent");
    entries.push_back(MenuEntry::switchSync(tr("Keep terminal sessions on disconnect"), value, [e, sid, value](bool on) {
      *value = on;
      if (!sid.isNull() && e->platformFFI().isBound()) e->platformFFI().ffiBind().sessionToggleOption(sid, "terminal-persistent");
    }));
  }
  auto* menu = new PopupMenu(overlay, _shell.engine().scheduler(), std::move(entries), sessionTabMenuConfig(), nullptr);
  menu->setObjectName("terminalTabMenu");
  menu->onClosed = std::move(close);
  return menu;
}

QWidget* SessionTabWindow::buildTabMenu(const QString& peerId, QWidget* overlay, std::function<void()> close) {
  if (_kind == WindowType::Terminal) return buildTerminalTabMenu(peerId, overlay, std::move(close));
  QWidget* page = pageOf(peerId);
  if (page == nullptr) return nullptr;
  const QVariant info = page->property("peerInfo");
  if (!info.isValid() || info.isNull()) return nullptr;  // the peer information has not arrived
  SessionTabMenuState st;
  st.kind = _kind;
  st.tabCount = _controller.length();
  st.toolbarHidden = page->property("toolbarHidden").toBool();
  st.viewOnly = page->property("viewOnly").toBool();
  st.peerInfo = info.toMap();
  QPointer<SessionTabWindow> self = this;
  QPointer<QWidget> pageGuard = page;
  auto act = [self, pageGuard, peerId](SessionTabAction action) {
    return [self, pageGuard, peerId, action] {
      if (self && pageGuard) self->_shell.services().sessionTabAction(self->_shell, pageGuard, peerId, action);
    };
  };
  SessionTabMenuActions a;
  a.switchToolbar = act(SessionTabAction::switchToolbar);
  a.restartRemoteDevice = act(SessionTabAction::restartRemoteDevice);
  a.insertLock = act(SessionTabAction::insertLock);
  a.insertCtrlAltDel = act(SessionTabAction::insertCtrlAltDel);
  a.copyFingerprint = act(SessionTabAction::copyFingerprint);
  a.moveTabToNewWindow = [self, peerId] {
    if (self) self->moveTabToNewWindow(peerId);
  };
  a.close = [self, peerId] {
    if (self) self->requestCloseTab(peerId);
  };
  std::function<QString(const QString&)> tr;
  if (_shell.core()) tr = common::engineTranslate(_shell.engine());
  auto* menu = new PopupMenu(overlay, _shell.engine().scheduler(), sessionTabMenuEntries(st, a, tr),
                             sessionTabMenuConfig(), nullptr);
  menu->setObjectName("sessionTabMenu");
  for (auto* row : menu->items())  // entries padded 8 pixels left and 5 right
    if (row->layout()) row->layout()->setContentsMargins(8, 0, 5, 0);
  menu->onClosed = std::move(close);
  return menu;
}

QStringList SessionTabWindow::peerIds() const {
  QStringList ids;
  for (const auto& t : _controller.state().tabs) ids << t.key;
  return ids;
}

QWidget* SessionTabWindow::pageAt(int index) const {
  const auto& tabs = _controller.state().tabs;
  return index >= 0 && index < static_cast<int>(tabs.size()) ? tabs[index].page.data() : nullptr;
}

// Clearing drops every tab at once; the page view deletes the pages.
void SessionTabWindow::removeAllTabs() {
  // The pages go later; they learn that they went with all the others.
  for (const auto& t : _controller.state().tabs)
    if (t.page) t.page->setProperty("closedWithWindow", true);
  _controller.clear();
}

void SessionTabWindow::closeFromConnection() {
  removeAllTabs();
  hideAndReport();
}

bool SessionTabWindow::addTerminal(const QJsonObject& given, bool moveCounter) {
  QJsonObject params = given;
  const QString id = params.value("id").toString();
  if (id.isEmpty()) return false;
  int64_t terminalId = 0;
  if (params.contains("terminalId")) {
    const double v = params.value("terminalId").toDouble(-1);
    if (!params.value("terminalId").isDouble() || v != std::floor(v) || !validTerminalId(static_cast<int64_t>(v))) {
      _shell.log("[TerminalTabPage] Invalid terminalId: " + QString::number(v));
      return false;
    }
    terminalId = static_cast<int64_t>(v);
    if (moveCounter && terminalId >= _nextTerminalId) _nextTerminalId = terminalId + 1;
  } else {
    if (!validTerminalId(_nextTerminalId)) {  // the ids are used up: no wrapping onto old ones
      _shell.log("[TerminalTabPage] No terminal id left in this window");
      return false;
    }
    terminalId = _nextTerminalId++;
  }
  const QString key = id + "_" + QString::number(terminalId);
  if (_controller.jumpToByKey(key)) return true;
  params["terminalId"] = static_cast<double>(terminalId);
  params["tabKey"] = key;
  QWidget* page = _shell.services().createSessionPage(_shell, _kind, params.toVariantMap(), _view->pageView());
  page->setProperty("peerId", id);
  auto* core = _shell.core();
  const QString alias = core ? QString::fromStdString(core->mainGetPeerOptionSync(id.toStdString(), std::string(keys::peer::kAlias))) : QString();
  TabInfo tab;
  tab.key = key;
  tab.label = (alias.isEmpty() ? id : alias) + " #" + QString::number(terminalId);
  tab.page = page;
  QPointer<SessionTabWindow> self = this;
  tab.onClose = [self, key] {
    if (self) self->requestCloseTab(key);
  };
  _controller.add(std::move(tab));
  if (_controller.onSelected && !_controller.oneWayBuild) _controller.onSelected(id);
  return true;
}

// Tabs for the terminals the core kept for a peer, in ascending order and
// 300 ms apart; only for a peer that has a tab here already.
void SessionTabWindow::restoreTerminals(const QString& arguments) {
  QJsonParseError error;
  const auto doc = QJsonDocument::fromJson(arguments.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    _shell.log("Error parsing JSON arguments in _restoreSessions: " + error.errorString());
    return;
  }
  const QJsonObject o = doc.object();
  std::vector<int64_t> ids;
  for (const auto& v : o.value("persistent_sessions").toArray()) {
    const double d = v.toDouble(-1);
    if (v.isDouble() && d == std::floor(d) && validTerminalId(static_cast<int64_t>(d))) ids.push_back(static_cast<int64_t>(d));
  }
  std::sort(ids.begin(), ids.end());
  const auto peerOf = [](const QString& key) {
    const auto at = key.lastIndexOf('_');
    return at > 0 ? key.left(at) : QString();
  };
  QString peer = o.value("peer_id").toString();
  const auto& tabs = _controller.state().tabs;
  if (peer.isEmpty()) {
    const int s = _controller.selected();
    if (tabs.empty() || s < 0 || s >= static_cast<int>(tabs.size())) {
      _shell.log("[TerminalTabPage] Skip restore: no selected tab");
      return;
    }
    peer = peerOf(tabs[static_cast<size_t>(s)].key);
    if (peer.isEmpty()) return;
  }
  std::set<int64_t> known;
  for (const auto& t : tabs)
    if (peerOf(t.key) == peer) known.insert(t.key.mid(peer.size() + 1).toLongLong());
  if (known.empty()) {
    _shell.log("[TerminalTabPage] Skip restore: no seed tab for peer " + peer);
    return;
  }
  // Timers, not a coroutine: a window that goes meanwhile leaves nothing.
  int64_t delay = 0;
  QPointer<SessionTabWindow> self = this;
  for (int64_t id : ids) {
    if (!known.insert(id).second) continue;
    QJsonObject params;
    // The seed tab's connection values; the session is shared anyway.
    for (const auto& t : _controller.state().tabs) {
      if (peerOf(t.key) != peer || !t.page) continue;
      params = QJsonObject::fromVariantMap(t.page->property("startParams").toMap());
      break;
    }
    params["id"] = peer;
    params["terminalId"] = static_cast<double>(id);
    if (delay == 0) {
      addTerminal(params, true);
    } else {
      _engine.scheduler().after(delay, [self, params] {
        if (self) self->addTerminal(params, true);
      });
    }
    delay += 300;
  }
}

bool SessionTabWindow::addSession(const QJsonObject& params) {
  const QString id = params.value("id").toString();
  if (id.isEmpty()) return false;
  if (_controller.jumpToByKey(id)) return true;
  QWidget* page = _shell.services().createSessionPage(_shell, _kind, params.toVariantMap(), _view->pageView());
  QString sessionId = validSessionId(params.value("session_id").toVariant());
  if (sessionId.isEmpty()) sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  page->setProperty("peerId", id);
  page->setProperty("sessionId", sessionId);
  TabInfo tab;
  tab.key = id;
  tab.label = id;
  tab.sessionId = sessionId;
  tab.page = page;
  // The close button offers the end-of-connection note first, on every kind
  // of tab (a port forward's session is audited as the others are).
  QPointer<SessionTabWindow> self = this;
  tab.onClose = [self, id] {
    if (self) self->requestCloseTab(id);
  };
  _controller.add(std::move(tab));
  // The page's first frame names the window after its peer (the session
  // pages call onSelected then; the placeholders cannot).
  if (_controller.onSelected && !_controller.oneWayBuild) _controller.onSelected(id);
  return true;
}

// The controller's onRemoved starts the closing loop after the last tab.
void SessionTabWindow::closeTab(int index) { _controller.remove(index); }

QCoro::Task<> SessionTabWindow::requestCloseTab(QString peerId) {
  QPointer<SessionTabWindow> self = this;
  if (co_await _shell.services().auditDialogCancelled(_shell, peerId)) co_return;
  if (!self) co_return;
  if (auto i = _controller.indexOf(peerId)) closeTab(*i);
}

QCoro::Task<bool> SessionTabWindow::mayCloseWindow() {
  // A port-forward window closes all its forwards without asking.
  if (_kind == WindowType::PortForward) {
    removeAllTabs();
    co_return true;
  }
  const int n = _controller.length();
  if (n == 1) co_return !(co_await _shell.services().auditDialogCancelled(_shell, _controller.state().tabs[0].key));
  if (n <= 1) co_return true;
  auto* core = _shell.core();
  const QString confirm = core ? QString::fromStdString(core->mainGetLocalOption(std::string(keys::local::kEnableConfirmClosingTabs))) : QString();
  if (!common::option2bool(common::key(keys::local::kEnableConfirmClosingTabs), confirm)) co_return true;
  co_return co_await _shell.services().confirmCloseTabs(_shell);
}

void SessionTabWindow::moveTabToNewWindow(const QString& peerId) {
  const auto i = _controller.indexOf(peerId);
  if (!i) return;
  const QString kind = _kind == WindowType::ViewCamera ? "ViewCamera" : "RemoteDesktop";
  // A remote page gives the keyboard back before its session moves away.
  if (QWidget* page = _controller.state().tabs[*i].page;
      page && page->metaObject()->indexOfMethod("releaseMacOSInputForTabTransfer()") >= 0)
    QMetaObject::invokeMethod(page, "releaseMacOSInputForTabTransfer", Qt::DirectConnection);
  _shell.engine().multiWindow().invokeMethod(
      0, "move_tab_to_new_window",
      QString("%1,%2,%3,%4").arg(_shell.windowId()).arg(peerId, _controller.state().tabs[*i].sessionId, kind));
}

void SessionTabWindow::hideAndReport() {
  window()->hide();
  _shell.engine().multiWindow().invokeMethod(0, "hide", QVariantMap{{"id", QVariant::fromValue(_shell.windowId())}});
}

QCoro::Task<> SessionTabWindow::windowCloseRequested() {
  if (_closing) co_return;  // one close at a time
  QPointer<SessionTabWindow> self = this;
  _closing = true;
  co_await _shell.positions().saveWindowPosition(_kind, _shell.windowId(), true);
  if (!self) co_return;
  const bool yes = co_await mayCloseWindow();
  if (!self) co_return;
  if (!yes) {
    _closing = false;
    co_return;
  }
  // In full screen the window leaves it first and hides once it has.
  Engine* e = &_engine;
  const int64_t id = _shell.windowId();
  StateGlobal* state = &e->ui().state();
  SubWindowClose how;
  how.onWindowCloseButton = [] { return true; };  // answered above
  how.isFullscreen = [state, self] { return state->fullscreen.get() || (self && self->window()->isFullScreen()); };
  how.leaveFullscreen = [e, id, state] {
    WindowController(*e, id).setFullscreen(false);
    state->setFullscreen(false, false);
  };
  how.hideWindow = [self] {
    if (!self) return;
    self->_closing = false;
    self->hideAndReport();
  };
  how.log = [e](const QString& line) { e->log(line.toStdString()); };
  closeSubWindow(_controller, e->scheduler(), how);
}

// Up to 20 attempts 100 ms apart, until the window is hidden or has a tab
// again. A close request of a prevent-close window is the window's own close
// handling, which hides it and tells the main window.
void SessionTabWindow::startClosingLoop() {
  auto attempts = std::make_shared<int>(0);
  auto step = std::make_shared<std::function<void()>>();
  QPointer<SessionTabWindow> self = this;
  // The step holds itself weakly; only a pending timer keeps it alive, so a
  // window destroyed with the timer pending frees it.
  std::weak_ptr<std::function<void()>> weak = step;
  *step = [self, attempts, weak] {
    if (!self || self->_controller.length() > 0 || self->window()->isHidden() || ++*attempts > 20) return;
    self->windowCloseRequested();
    if (auto again = weak.lock()) self->_closingLoop.start(100, [again] { (*again)(); });
  };
  (*step)();
}

QCoro::Task<QVariant> SessionTabWindow::handleCall(QString method, QVariant arguments) {
  QPointer<SessionTabWindow> self = this;
  QVariant reply = co_await answerCall(method, arguments);
  // The calls that only look or select leave the count alone.
  const bool readOnly = method == "active_session" || method == "active_display_session" ||
                        method == "get_remote_list" || method == "get_session_id_list";
  if (self && !readOnly) self->setRemoteCount(self->_controller.length());
  co_return reply;
}

// The window's frame and the selected session's coordinates; none while
// the session does not know its displays' rectangle or the frame cannot be
// read (a hidden window has none).
QCoro::Task<QVariant> SessionTabWindow::remoteWindowCoords() {
  QPointer<SessionTabWindow> self = this;
  QWidget* page = pageAt(_controller.selected());
  const QVariant remote = page ? page->property("remoteRect") : QVariant();
  if (!remote.isValid() || remote.toRectF().isEmpty()) co_return QVariant();
  const QVariantMap canvas = page->property("canvas").toMap();
  const QVariantMap cursor = page->property("cursorCoords").toMap();
  const int64_t id = _shell.windowId();
  Engine* e = &_shell.engine();
  std::optional<QRectF> frame;
  try {
    WindowController c(*e, id);
    if (!(co_await c.isHidden())) frame = co_await c.getFrame();
  } catch (const std::exception&) {
  }
  if (!self) co_return QVariant();
  if (!frame) {
    _shell.log(QString("Failed to get frame of window %1, it may be hidden").arg(id));
    co_return QVariant();
  }
  // A page with a cursor model refreshes it (a move by (0, 0)) before its coordinates are read.
  if (auto* p = pageAt(_controller.selected()); p && p->metaObject()->indexOfMethod("refreshCursor()") >= 0)
    QMetaObject::invokeMethod(p, "refreshCursor", Qt::DirectConnection);
  RemoteWindowCoords coords;
  coords.windowRect = *frame;
  coords.remoteRect = remote.toRectF();
  auto real = [](const QVariantMap& m, const char* key, double fallback) {
    return m.contains(key) ? m.value(key).toDouble() : fallback;
  };
  coords.canvas.x = real(canvas, "x", 0);
  coords.canvas.y = real(canvas, "y", 0);
  coords.canvas.scale = real(canvas, "scale", 1);
  coords.canvas.scrollX = real(canvas, "scrollX", 0);
  coords.canvas.scrollY = real(canvas, "scrollY", 0);
  try {
    coords.canvas.scrollStyle = scrollStyleFromString(canvas.value("scrollStyle", "scrollauto").toString());
  } catch (const std::invalid_argument&) {
  }
  const QVariantMap size = canvas.value("size").toMap();
  coords.canvas.size = QSizeF(real(size, "w", 0), real(size, "h", 0));
  coords.cursor.offset = QPointF(real(cursor, "offset_x", 0), real(cursor, "offset_y", 0));
  co_return QString::fromStdString(coords.toJson().dump());
}

QCoro::Task<QVariant> SessionTabWindow::answerCall(QString method, QVariant arguments) {
  if (method == "onDestroy") {
    removeAllTabs();
    co_return QVariant();
  }
  if (_kind == WindowType::PortForward && method == "new_port_forward") {
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(arguments.toString().toUtf8(), &error);
    const auto params = doc.object();
    if (error.error != QJsonParseError::NoError || !doc.isObject() || !params.value("id").isString() ||
        !params.value("isRDP").isBool())
      throw std::invalid_argument("new_port_forward needs a JSON object with a text \"id\" and a bool \"isRDP\"");
    _shell.windowOnTop(_shell.windowId());
    const QString id = params.value("id").toString();
    if (peerIds().contains(id)) {
      _shell.log("port forward " + id + " exists");
    } else {
      addSession(params);
    }
    co_return QVariant();
  }
  if (method == "rebuild") {
    _shell.reloadCurrentWindow();
    co_return QVariant();
  }
  // Port-forward windows answer none of the other session-window calls.
  if (_kind == WindowType::PortForward) co_return QVariant();
  if (_kind == WindowType::Terminal && method == "restore_terminal_sessions") {
    restoreTerminals(arguments.toString());
    co_return QVariant();
  }
  if (method == newSessionMethod(_kind)) {
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(arguments.toString().toUtf8(), &error);
    const auto params = doc.object();
    if (error.error != QJsonParseError::NoError || !doc.isObject() || !params.value("id").isString())
      throw std::invalid_argument(method.toStdString() + " needs a JSON object with a text \"id\"");
    const int before = _controller.length();
    if (_kind == WindowType::Terminal)
      addTerminal(params, false);
    else
      addSession(params);
    // A session arriving in full screen leaves it before the window is placed.
    if (_shell.fullscreen()) _shell.setFullscreen(false);
    const auto rect = parseScreenRect(params.value("screen_rect").toVariant());
    co_await _shell.positions().setNewConnectWindowFrame(
        _shell.windowId(), params.value("id").toString(), before, _kind,
        params.contains("display") ? std::optional<int>(params.value("display").toInt()) : std::nullopt, rect);
    _shell.windowOnTop(_shell.windowId());
    co_return QVariant();
  }
  if (method == "active_session" && _kind == WindowType::Terminal) {
    // Only the selected tab counts, by the peer part of its key.
    const int s = _controller.selected();
    const auto& tabs = _controller.state().tabs;
    if (s < 0 || s >= static_cast<int>(tabs.size())) co_return false;
    const QString& key = tabs[static_cast<size_t>(s)].key;
    const auto at = key.lastIndexOf('_');
    if (at <= 0 || key.left(at) != arguments.toString()) co_return false;
    _shell.windowOnTop(_shell.windowId());
    co_return true;
  }
  if (method == "active_session") {
    const int index = peerIds().indexOf(arguments.toString());
    if (index < 0) co_return false;
    if (_kind == WindowType::Terminal && index != _controller.selected()) co_return false;
    _controller.jumpTo(index);
    _shell.windowOnTop(_shell.windowId());
    co_return true;
  }
  if (method == "active_display_session") {
    const auto o = QJsonDocument::fromJson(arguments.toString().toUtf8()).object();
    const QString id = o.value("id").toString();
    const auto& all = _controller.state().tabs;
    for (size_t i = 0; i < all.size(); ++i) {
      const QVariant display = all[i].page ? all[i].page->property("display") : QVariant();
      if (all[i].key != id || !display.isValid() || !o.value("display").isDouble() ||
          display.toInt() != o.value("display").toInt())
        continue;
      _controller.jumpTo(static_cast<int>(i));
      _shell.windowOnTop(_shell.windowId());
      co_return true;
    }
    co_return false;
  }
  if (method == "get_remote_list") co_return peerIds().join(',');
  if (method == "get_session_id_list") {
    QStringList entries;
    for (const auto& t : _controller.state().tabs) entries << t.key + "," + t.sessionId;
    co_return entries.join(';');
  }
  if (method == "get_cached_session_data") {
    const auto o = QJsonDocument::fromJson(arguments.toString().toUtf8()).object();
    const QString id = o.value("id").toString();
    const auto i = _controller.indexOf(id);
    QPointer<QWidget> page = i ? _controller.state().tabs[*i].page : nullptr;
    const QVariant data = page ? page->property("cachedSessionData") : QVariant();
    if (!i || !data.isValid()) {
      _shell.log(QString("Failed to get cached session data: ") + (i ? "the session has none" : "no tab of the peer"));
      co_return QVariant();
    }
    if (o.value("close").toBool()) {
      // The session goes on in the window that asked.
      if (page->metaObject()->indexOfMethod("releaseMacOSInputForTabTransfer()") >= 0)
        QMetaObject::invokeMethod(page, "releaseMacOSInputForTabTransfer", Qt::DirectConnection);
      page->setProperty("closeSessionOnDispose", false);
      if (auto j = _controller.indexOf(id)) closeTab(*j);
    }
    co_return data.toString();
  }
  if (method == "set_fullscreen") {
    _shell.setFullscreen(arguments.toString() == "true");
    co_return QVariant();
  }
  if (method == "remote_window_coords") co_return co_await remoteWindowCoords();
  co_return QVariant();
}

}  // namespace ui

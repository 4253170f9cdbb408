#include "desktop/pages/session_tab_page.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QUuid>

#include <stdexcept>
#include <QLabel>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "common/option_helpers.h"
#include "common/shell_services.h"
#include "common/window_positions.h"
#include "engine.h"
#include "generated_bridge/kelvoran_impl.h"
#include "main.h"
#include "utils/multi_window/desktop_multi_window.h"

namespace ui {

QString sessionKindLabel(WindowType kind) {
  switch (kind) {
    case WindowType::RemoteDesktop: return "Remote Desktop";
    case WindowType::FileTransfer: return "File Transfer";
    case WindowType::ViewCamera: return "View Camera";
    case WindowType::PortForward: return "Port Forward";
    case WindowType::Terminal: return "Terminal";
    default: return "Unknown";
  }
}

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

SessionTabWindow::SessionTabWindow(AppShell& shell, WindowType kind, const QVariantMap& startMap)
    : _shell(shell), _kind(kind), _controller(desktopTabTypeOf(kind)) {
  setObjectName("session-window");
  _view = new DesktopTab(_controller, this);
  _view->setObjectName("session-tabs");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_view);
  addSession(QJsonObject::fromVariantMap(startMap));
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
void SessionTabWindow::removeAllTabs() { _controller.clear(); }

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
  // The bar's close button goes through closeTab, so the last tab hides the window.
  QPointer<SessionTabWindow> self = this;
  tab.onClose = [self, id] {
    if (self) self->requestCloseTab(id);
  };
  _controller.add(std::move(tab));
  return true;
}

void SessionTabWindow::closeTab(int index) {
  if (index < 0 || index >= _controller.length()) return;
  _controller.remove(index);
  if (_controller.length() == 0) startClosingLoop();
}

QCoro::Task<> SessionTabWindow::requestCloseTab(QString peerId) {
  QPointer<SessionTabWindow> self = this;
  if (co_await _shell.services().auditDialogCancelled(_shell, peerId)) co_return;
  if (!self) co_return;
  if (auto i = _controller.indexOf(peerId)) closeTab(*i);
}

QCoro::Task<bool> SessionTabWindow::mayCloseWindow() {
  const int n = _controller.length();
  if (n == 1) co_return !(co_await _shell.services().auditDialogCancelled(_shell, _controller.state().tabs[0].key));
  if (n <= 1) co_return true;
  auto* core = _shell.core();
  const QString confirm = core ? QString::fromStdString(core->mainGetLocalOption("enable-confirm-closing-tabs")) : QString();
  if (!common::option2bool("enable-confirm-closing-tabs", confirm)) co_return true;
  co_return co_await _shell.services().confirmCloseTabs(_shell);
}

void SessionTabWindow::moveTabToNewWindow(const QString& peerId) {
  const auto i = _controller.indexOf(peerId);
  if (!i) return;
  const QString kind = _kind == WindowType::ViewCamera ? "ViewCamera" : "RemoteDesktop";
  _shell.engine().multiWindow().invokeMethod(
      0, "move_tab_to_new_window",
      QString("%1,%2,%3,%4").arg(_shell.windowId()).arg(peerId, _controller.state().tabs[*i].sessionId, kind));
}

void SessionTabWindow::hideAndReport() {
  window()->hide();
  _shell.engine().multiWindow().invokeMethod(0, "hide", QVariantMap{{"id", QVariant::fromValue(_shell.windowId())}});
}

QCoro::Task<> SessionTabWindow::windowCloseRequested() {
  QPointer<SessionTabWindow> self = this;
  const bool yes = co_await mayCloseWindow();
  if (!self || !yes) co_return;
  co_await closeWindow();
}

QCoro::Task<> SessionTabWindow::closeWindow() {
  QPointer<SessionTabWindow> self = this;
  _closing = true;
  removeAllTabs();
  co_await _shell.positions().saveWindowPosition(_kind, _shell.windowId(), true);
  if (!self) co_return;
  _closing = false;
  hideAndReport();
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
    if (!self->_closing) self->closeWindow();  // one close at a time
    if (auto again = weak.lock()) QTimer::singleShot(100, self, [again] { (*again)(); });
  };
  (*step)();
}

QCoro::Task<QVariant> SessionTabWindow::handleCall(QString method, QVariant arguments) {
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
  // Port-forward windows answer none of the other session-window calls.
  if (_kind == WindowType::PortForward) co_return QVariant();
  if (method == newSessionMethod(_kind)) {
    const auto params = QJsonDocument::fromJson(arguments.toString().toUtf8()).object();
    const int before = _controller.length();
    addSession(params);
    const auto rect = parseScreenRect(params.value("screen_rect").toVariant());
    co_await _shell.positions().setNewConnectWindowFrame(
        _shell.windowId(), params.value("id").toString(), before, _kind,
        params.contains("display") ? std::optional<int>(params.value("display").toInt()) : std::nullopt, rect);
    _shell.windowOnTop(_shell.windowId());
    co_return QVariant();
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
      page->setProperty("closeSessionOnDispose", false);
      if (auto j = _controller.indexOf(id)) closeTab(*j);
    }
    co_return data.toString();
  }
  if (method == "set_fullscreen") {
    _shell.setFullscreen(arguments.toString() == "true");
    co_return QVariant();
  }
  if (method == "remote_window_coords") co_return QVariant();
  if (method == "rebuild") {
    _shell.reloadCurrentWindow();
    co_return QVariant();
  }
  co_return QVariant();
}

}  // namespace ui

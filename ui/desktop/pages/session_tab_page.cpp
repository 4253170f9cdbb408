#include "desktop/pages/session_tab_page.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <stdexcept>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "common/shell_services.h"
#include "common/window_positions.h"
#include "engine.h"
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

SessionTabWindow::SessionTabWindow(AppShell& shell, WindowType kind, const QVariantMap& startMap)
    : _shell(shell), _kind(kind), _tabs(new QTabWidget(this)) {
  setObjectName("session-window");
  _tabs->setObjectName("session-tabs");
  _tabs->setTabsClosable(true);
  _tabs->setMovable(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_tabs);
  QObject::connect(_tabs, &QTabWidget::tabCloseRequested, this, &SessionTabWindow::closeTab);
  addSession(QJsonObject::fromVariantMap(startMap));
}

QStringList SessionTabWindow::peerIds() const {
  QStringList ids;
  for (int i = 0; i < _tabs->count(); ++i) ids << _tabs->widget(i)->property("peerId").toString();
  return ids;
}

bool SessionTabWindow::addSession(const QJsonObject& params) {
  const QString id = params.value("id").toString();
  if (id.isEmpty()) return false;
  const int existing = peerIds().indexOf(id);
  if (existing >= 0) {
    _tabs->setCurrentIndex(existing);
    return true;
  }
  QWidget* page = _shell.services().createSessionPage(_shell, _kind, params.toVariantMap(), _tabs);
  page->setProperty("peerId", id);
  _tabs->setCurrentIndex(_tabs->addTab(page, id));
  return true;
}

void SessionTabWindow::closeTab(int index) {
  if (index < 0 || index >= _tabs->count()) return;
  QWidget* page = _tabs->widget(index);
  _tabs->removeTab(index);
  page->deleteLater();
  if (_tabs->count() == 0) startClosingLoop();
}

void SessionTabWindow::hideAndReport() {
  window()->hide();
  _shell.engine().multiWindow().invokeMethod(0, "hide", QVariantMap{{"id", QVariant::fromValue(_shell.windowId())}});
}

QCoro::Task<> SessionTabWindow::windowCloseRequested() {
  QPointer<SessionTabWindow> self = this;
  while (_tabs->count() > 0) {
    QWidget* page = _tabs->widget(0);
    _tabs->removeTab(0);
    page->deleteLater();
  }
  co_await _shell.positions().saveWindowPosition(_kind, _shell.windowId(), true);
  if (self) hideAndReport();
}

// Up to 20 attempts 100 ms apart, until the window is hidden or has a tab
// again. A close request of a prevent-close window is the window's own close
// handling, which hides it and tells the main window.
void SessionTabWindow::startClosingLoop() {
  auto attempts = std::make_shared<int>(0);
  auto step = std::make_shared<std::function<void()>>();
  QPointer<SessionTabWindow> self = this;
  *step = [self, attempts, step] {
    if (!self || self->_tabs->count() > 0 || self->window()->isHidden() || ++*attempts > 20) {
      *step = nullptr;  // breaks the self-reference
      return;
    }
    self->windowCloseRequested();
    QTimer::singleShot(100, self, [step] {
      if (*step) (*step)();
    });
  };
  (*step)();
}

QCoro::Task<QVariant> SessionTabWindow::handleCall(QString method, QVariant arguments) {
  if (method == "onDestroy") {
    while (_tabs->count() > 0) {
      QWidget* page = _tabs->widget(0);
      _tabs->removeTab(0);
      page->deleteLater();
    }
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
    const int before = _tabs->count();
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
    if (_kind == WindowType::Terminal && index != _tabs->currentIndex()) co_return false;
    _tabs->setCurrentIndex(index);
    _shell.windowOnTop(_shell.windowId());
    co_return true;
  }
  if (method == "active_display_session") co_return false;
  if (method == "get_remote_list") co_return peerIds().join(',');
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

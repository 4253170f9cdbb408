#include "utils/multi_window_manager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include "base/desktop_multi_window.h"
#include "base/engine.h"
#include "common/window_positions.h"
#include "common/window_shell.h"
#include "generated_bridge/kelvoran_impl.h"
#include "generated_bridge/option_keys.h"

namespace ui {

namespace keys = ::ui::option_keys;

namespace {

QString jsonText(const QJsonObject& o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

QJsonValue optText(const std::optional<QString>& v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); }
QJsonValue optBool(const std::optional<bool>& v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); }

bool replyTrue(const QVariant& v) { return v.isValid() && v.toBool(); }

}  // namespace

std::vector<int64_t>* KelvoranMultiWindowManager::listOf(WindowType kind) {
  switch (kind) {
    case WindowType::RemoteDesktop: return &_remoteDesktopWindows;
    case WindowType::FileTransfer: return &_fileTransferWindows;
    case WindowType::ViewCamera: return &_viewCameraWindows;
    case WindowType::PortForward: return &_portForwardWindows;
    case WindowType::Terminal: return &_terminalWindows;
    default: return nullptr;
  }
}

std::vector<int64_t> KelvoranMultiWindowManager::windowsOf(WindowType kind) const {
  if (kind == WindowType::Main) return {0};
  auto* self = const_cast<KelvoranMultiWindowManager*>(this);
  auto* list = self->listOf(kind);
  return list ? *list : std::vector<int64_t>{};
}

QCoro::Task<MultiWindowCallResult> KelvoranMultiWindowManager::call(WindowType kind, QString method,
                                                                    QVariant arguments) {
  const auto windows = windowsOf(kind);
  if (windows.empty()) co_return MultiWindowCallResult{};
  int64_t target = windows.front();
  for (auto id : windows)
    if (_activeWindows.contains(id)) {
      target = id;
      break;
    }
  auto reply = co_await _shell.engine().multiWindow().invokeMethod(target, method, arguments);
  co_return MultiWindowCallResult{reply};
}

QCoro::Task<MultiWindowCallResult> KelvoranMultiWindowManager::newRemoteDesktop(
    QString peerId, std::optional<bool> forceRelay, QString loginMethod, std::optional<QString> password,
    std::optional<bool> isSharedPassword, std::optional<QString> switchUuid) {
  co_return co_await newSession(WindowType::RemoteDesktop, "new_remote_desktop", peerId, forceRelay, isSharedPassword,
                                loginMethod, password, switchUuid, {}, {});
}

QCoro::Task<MultiWindowCallResult> KelvoranMultiWindowManager::newFileTransfer(
    QString peerId, std::optional<bool> forceRelay, QString loginMethod, std::optional<QString> password,
    std::optional<bool> isSharedPassword, std::optional<QString> connToken) {
  co_return co_await newSession(WindowType::FileTransfer, "new_file_transfer", peerId, forceRelay, isSharedPassword,
                                loginMethod, password, {}, {}, connToken);
}

QCoro::Task<MultiWindowCallResult> KelvoranMultiWindowManager::newViewCamera(
    QString peerId, std::optional<bool> forceRelay, QString loginMethod, std::optional<QString> password,
    std::optional<bool> isSharedPassword, std::optional<QString> connToken) {
  co_return co_await newSession(WindowType::ViewCamera, "new_view_camera", peerId, forceRelay, isSharedPassword,
                                loginMethod, password, {}, {}, connToken);
}

QCoro::Task<MultiWindowCallResult> KelvoranMultiWindowManager::newPortForward(
    QString peerId, bool isRDP, std::optional<bool> forceRelay, QString loginMethod, std::optional<QString> password,
    std::optional<bool> isSharedPassword, std::optional<QString> connToken) {
  co_return co_await newSession(WindowType::PortForward, "new_port_forward", peerId, forceRelay, isSharedPassword,
                                loginMethod, password, {}, isRDP, connToken);
}

QCoro::Task<MultiWindowCallResult> KelvoranMultiWindowManager::newSession(
    WindowType kind, QString method, QString peerId, std::optional<bool> forceRelay,
    std::optional<bool> isSharedPassword, QString loginMethod, std::optional<QString> password,
    std::optional<QString> switchUuid, std::optional<bool> isRDP, std::optional<QString> connToken) {
  QJsonObject params{{"type", windowTypeIndex(kind)}, {"id", peerId}, {"password", optText(password)},
                     {"forceRelay", optBool(forceRelay)}};
  if (switchUuid) params["switch_uuid"] = *switchUuid;
  if (isRDP) params["isRDP"] = *isRDP;
  if (isSharedPassword) params["isSharedPassword"] = *isSharedPassword;
  if (connToken) params["connToken"] = *connToken;
  if (!loginMethod.isEmpty()) params["loginMethod"] = loginMethod;
  const QString json = jsonText(params);

  bool openInTabs = true;
  if (kind == WindowType::RemoteDesktop) {
    // On unless stored "N".
    auto* core = _shell.core();
    openInTabs = core == nullptr || core->mainGetLocalOption(std::string(keys::local::kEnableOpenNewConnectionsInTabs)) != "N";
  }
  const auto windows = windowsOf(kind);
  if (windows.size() >= 2 || !openInTabs) {
    for (auto id : windows) {
      QVariant reply;
      try {
        reply = co_await _shell.engine().multiWindow().invokeMethod(id, "active_session", peerId);
      } catch (const std::exception& e) {
        _shell.log(QString("active_session of window %1 failed: %2").arg(id).arg(e.what()));
      }
      if (replyTrue(reply)) co_return MultiWindowCallResult{};
    }
  }
  co_return co_await newSessionIn(openInTabs, kind, method, peerId, json);
}

QCoro::Task<MultiWindowCallResult> KelvoranMultiWindowManager::newSessionIn(bool openInTabs, WindowType kind,
                                                                            QString method, QString peerId,
                                                                            QString startJson,
                                                                            std::optional<QRectF> screenRect) {
  if (openInTabs && windowsOf(kind).empty()) {
    if (auto it = _making.find(kind); it != _making.end() && !it->second.gone()) {
      const OnceWait<int64_t> made = it->second;
      co_await made;
    }
  }
  const auto windows = windowsOf(kind);
  if (openInTabs) {
    if (!windows.empty()) co_return co_await call(kind, method, startJson);
    co_await newSessionWindow(kind, peerId, startJson, false);
    co_return MultiWindowCallResult{};
  }
  for (auto id : windows) {
    if (!_inactiveWindows.contains(id)) continue;
    if (!screenRect) co_await _shell.positions().restoreWindowPosition(kind, id, peerId);
    co_await _shell.engine().multiWindow().invokeMethod(id, method, startJson);
    if (method != "new_remote_desktop") co_await WindowController(_shell.engine(), id).show();
    registerActiveWindow(id);
    co_return MultiWindowCallResult{};
  }
  co_await newSessionWindow(kind, peerId, startJson, screenRect.has_value());
  co_return MultiWindowCallResult{};
}

QCoro::Task<int64_t> KelvoranMultiWindowManager::newSessionWindow(WindowType kind, QString peerId, QString startJson,
                                                                  bool withScreenRect) {
  OnceWait<int64_t> made;
  const auto listed = made.settler();  // its last copy going unsettled ends the waits too
  _making.insert_or_assign(kind, made);
  auto controller = co_await _shell.engine().multiWindow().createWindow(startJson);
  const int64_t id = controller.windowId();
  if (!withScreenRect) {
    co_await controller.setFrame(QRectF(0, 0, 1280 + 20 * id, 720 + 20 * id));
    co_await controller.center();
  }
  co_await controller.setTitle(peerId + " - " + _shell.getWindowName(kind));
  QTimer::singleShot(0, _shell.shellObject(), [controller]() mutable { controller.show(); });
  registerActiveWindow(id);
  if (auto* list = listOf(kind)) list->push_back(id);
  if (auto it = _making.find(kind); it != _making.end() && it->second == made) _making.erase(it);
  listed(id);
  co_return id;
}

QCoro::Task<MultiWindowCallResult> KelvoranMultiWindowManager::newTerminal(
    QString peerId, std::optional<bool> forceRelay, QString loginMethod, std::optional<QString> password,
    std::optional<bool> isSharedPassword, std::optional<QString> connToken) {
  const auto windows = windowsOf(WindowType::Terminal);
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    QVariant reply;
    try {
      reply = co_await _shell.engine().multiWindow().invokeMethod(*it, "active_session", peerId);
    } catch (const std::exception& e) {
      _shell.log(QString("active_session of window %1 failed: %2").arg(*it).arg(e.what()));
    }
    if (replyTrue(reply)) co_return MultiWindowCallResult{};
  }
  QJsonObject params{{"type", windowTypeIndex(WindowType::Terminal)}, {"id", peerId},
                     {"password", optText(password)},  {"forceRelay", optBool(forceRelay)},
                     {"isSharedPassword", optBool(isSharedPassword)}, {"connToken", optText(connToken)}};
  if (!loginMethod.isEmpty()) params["loginMethod"] = loginMethod;
  co_await newSessionWindow(WindowType::Terminal, peerId, jsonText(params), false);
  co_return MultiWindowCallResult{};
}

QCoro::Task<> KelvoranMultiWindowManager::registerActiveWindow(int64_t windowId) {
  _activeWindows.insert(windowId);
  _inactiveWindows.erase(windowId);
  co_await runCallbacks();
}

QCoro::Task<> KelvoranMultiWindowManager::unregisterActiveWindow(int64_t windowId) {
  _activeWindows.erase(windowId);
  if (windowId != 0) _inactiveWindows.insert(windowId);
  co_await runCallbacks();
}

QCoro::Task<> KelvoranMultiWindowManager::runCallbacks() {
  const auto callbacks = _activeWindowCallbacks;
  for (const auto& cb : callbacks) co_await cb(_activeWindows);
}

QCoro::Task<> KelvoranMultiWindowManager::closeAllSubWindows() {
  for (auto kind : {WindowType::RemoteDesktop, WindowType::FileTransfer, WindowType::ViewCamera,
                    WindowType::PortForward, WindowType::Terminal})
    co_await closeWindows(kind);
}

QCoro::Task<> KelvoranMultiWindowManager::closeWindows(WindowType kind) {
  const auto windows = windowsOf(kind);
  if (windows.empty()) co_return;
  for (size_t i = 0; i < windows.size(); ++i) {
    const int64_t id = windows[i];
    if (kind != WindowType::Terminal || i + 1 == windows.size()) {
      _shell.log(QString("closing multi window, type: WindowType.%1 id: %2").arg(windowTypeName(kind)).arg(id));
      try {
        co_await _shell.positions().saveWindowPosition(kind, id, true);
      } catch (const std::exception& e) {
        _shell.log(QString("Failed to save window position of %1, %2").arg(id).arg(e.what()));
      }
    }
    try {
      WindowController controller(_shell.engine(), id);
      co_await controller.setPreventClose(false);
      co_await controller.close();
      _activeWindows.erase(id);
    } catch (const std::exception& e) {
      _shell.log(QString::fromUtf8(e.what()));
      co_return;
    }
  }
  clearWindowType(kind);
}

void KelvoranMultiWindowManager::clearWindowType(WindowType kind) {
  if (auto* list = listOf(kind)) list->clear();
}

QCoro::Task<> KelvoranMultiWindowManager::openMonitorSession(int64_t windowId, QString peerId, int display,
                                                             int displayCount, std::optional<QRectF> screenRect,
                                                             int windowType) {
  const bool camera = windowType == windowTypeIndex(WindowType::ViewCamera);
  const WindowType listKind = camera ? WindowType::ViewCamera : WindowType::RemoteDesktop;
  const auto windows = windowsOf(listKind);
  if (windows.size() >= 2) {
    const QString probe = jsonText(QJsonObject{{"id", peerId}, {"display", display}});
    for (auto id : windows) {
      QVariant reply;
      try {
        reply = co_await _shell.engine().multiWindow().invokeMethod(id, "active_display_session", probe);
      } catch (const std::exception&) {
      }
      if (replyTrue(reply)) break;
    }
  }
  QJsonArray displays;
  if (display == -1) {
    for (int i = 0; i < displayCount; ++i) displays.append(i);
  } else {
    displays.append(display);
  }
  QJsonObject params{{"type", windowType}, {"id", peerId}, {"tab_window_id", qint64(windowId)},
                     {"display", display}, {"displays", displays}};
  if (screenRect)
    params["screen_rect"] = QJsonObject{{"l", screenRect->left()}, {"t", screenRect->top()},
                                        {"r", screenRect->right()}, {"b", screenRect->bottom()}};
  co_await newSessionIn(false, windowTypeFromIndex(windowType), camera ? "new_view_camera" : "new_remote_desktop",
                        peerId, jsonText(params), screenRect);
}

QCoro::Task<> KelvoranMultiWindowManager::moveTabToNewWindow(int64_t windowId, QString peerId, QString sessionId,
                                                             WindowType kind) {
  if (kind != WindowType::RemoteDesktop && kind != WindowType::ViewCamera) co_return;
  const QJsonObject params{{"type", windowTypeIndex(kind)}, {"id", peerId}, {"tab_window_id", qint64(windowId)},
                           {"session_id", sessionId}};
  co_await newSessionIn(false, kind, kind == WindowType::RemoteDesktop ? "new_remote_desktop" : "new_view_camera",
                        peerId, jsonText(params));
}

QCoro::Task<QStringList> KelvoranMultiWindowManager::getOtherRemoteWindowCoords(int64_t windowId) {
  QStringList out;
  for (auto id : windowsOf(WindowType::RemoteDesktop)) {
    if (id == windowId || !_activeWindows.contains(id)) continue;
    try {
      const auto reply = co_await _shell.engine().multiWindow().invokeMethod(id, "remote_window_coords", QString());
      if (reply.isValid() && !reply.toString().isEmpty()) out << reply.toString();
    } catch (const std::exception&) {
    }
  }
  co_return out;
}


QCoro::Task<std::vector<RemoteWindowCoords>> KelvoranMultiWindowManager::getOtherRemoteWindowCoordsFromMain() {
  std::vector<RemoteWindowCoords> out;
  QVariant reply;
  try {
    reply = co_await _shell.engine().multiWindow().invokeMethod(0, "remote_window_coords",
                                                                QString::number(_shell.windowId()));
  } catch (const std::exception& e) {
    _shell.log(QString("Failed to get remote window coords: %1").arg(e.what()));
    co_return out;
  }
  const auto list = QJsonDocument::fromJson(reply.toString().toUtf8());
  for (const auto& item : list.array()) {
    if (auto c = RemoteWindowCoords::fromText(item.toString().toStdString())) {
      out.push_back(*c);
    } else {
      _shell.log("Failed to decode remote window coords: " + item.toString());
    }
  }
  co_return out;
}

}  // namespace ui

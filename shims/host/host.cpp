#include "host.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QStyleHints>
#include <QSysInfo>
#include <QWidget>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <dlfcn.h>

#include "common/deep_links.h"
#include "stand_in_core.h"
#include "work_area.h"

namespace stand_in {

AppLibrary loadAppLibrary(const QString& path) {
  void* handle = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw std::runtime_error(std::string("cannot load the app library: ") + dlerror());
  AppLibrary app;
  app.create = reinterpret_cast<qexa_app_create_engine_fn>(dlsym(handle, "qexa_app_create_engine"));
  app.destroy = reinterpret_cast<qexa_app_destroy_engine_fn>(dlsym(handle, "qexa_app_destroy_engine"));
  if (app.create == nullptr || app.destroy == nullptr)
    throw std::runtime_error("the app library lacks qexa_app_create_engine / qexa_app_destroy_engine");
  return app;  // never closed: Qt keeps type information from it
}

Host::Host(AppLibrary app, QObject* parent) : QObject(parent), _app(app) {
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    core::setPlatformDoubleClickMs(gui->styleHints()->mouseDoubleClickInterval());
  // The core reads a shell's output only as fast as the windows' terminals
  // write it (terminalOutputTaken).
  core::setUiTakesTerminalOutput(true);
}

Host::~Host() {
  core::setUiTakesTerminalOutput(false);
  for (auto& [id, w] : _windows) _app.destroy(w.engine);
}

void Host::terminalOutputTaken(const QUuid& sessionId, int64_t terminalId, int64_t bytes) {
  if (bytes > 0 && terminalId > 0 && terminalId <= INT32_MAX)
    core::terminalOutputTaken(sessionId.toString(QUuid::WithoutBraces).toStdString(), static_cast<int32_t>(terminalId),
                              static_cast<size_t>(bytes));
}

ui::HostedEngine* Host::spawn(int64_t windowId, const QStringList& args) {
  auto* engine = _app.create(this, &args);
  _windows[windowId] = Window{engine};
  return engine;
}

ui::HostedEngine* Host::createMain(const QStringList& args) { return spawn(0, args); }

int64_t Host::createWindow(const QString& startJson) {
  const int64_t id = _nextWindowId++;
  spawn(id, {"multi_window", QString::number(id), startJson});
  start(id);  // not awaited: the creator gets the ID at once
  return id;
}

QCoro::Task<> Host::start(int64_t windowId) {
  QPointer<Host> self = this;
  auto* engine = this->engine(windowId);
  if (engine == nullptr) co_return;
  auto started = engine->start();
  watch(windowId);  // the window exists once start() ran up to its first wait
  co_await started;
  if (self) self->watch(windowId);
}

void Host::watch(int64_t windowId) {
  auto it = _windows.find(windowId);
  if (it == _windows.end() || it->second.watched) return;
  if (QWidget* w = it->second.engine->hostedWindow()) {
    w->setProperty("qexaWindowId", QVariant::fromValue(windowId));
    w->installEventFilter(this);
    it->second.watched = true;
  }
}

ui::HostedEngine* Host::engine(int64_t windowId) const {
  auto it = _windows.find(windowId);
  return it == _windows.end() ? nullptr : it->second.engine;
}

std::vector<int64_t> Host::subWindowIds() const {
  std::vector<int64_t> ids;
  for (const auto& [id, w] : _windows)
    if (id != 0) ids.push_back(id);
  return ids;
}

void Host::destroyLater(int64_t windowId) {
  QMetaObject::invokeMethod(
      this,
      [this, windowId] {
        auto it = _windows.find(windowId);
        if (it == _windows.end()) return;
        auto* engine = it->second.engine;
        _windows.erase(it);
        _deepLinkListeners.erase(windowId);
        _wakeLock.windowGone(windowId);
        _relativeMouse.windowGone(windowId);
        _app.destroy(engine);
      },
      Qt::QueuedConnection);
}

void Host::invokeHost(int64_t windowId, const QString& channel, const QString& method, const QVariant& argument,
                      ui::MethodReply reply) {
  QMetaObject::invokeMethod(
      this,
      [=, this] {
        if (channel == ui::kInterWindowChannel) {
          interWindow(windowId, method, argument, reply);
          return;
        }
        ui::MethodResult result = channel == ui::kWindowControlChannel ? windowControl(windowId, method, argument)
                                  : channel == ui::kHostChannel ? hostChannel(windowId, method, argument)
                                  : channel == ui::kDeepLinkChannel
                                      ? deepLinkChannel(windowId, method)
                                  : channel == ui::kRelativeMouseChannel ? _relativeMouse.handle(windowId, widgetOf(QVariant::fromValue(windowId)), method)
                                  : channel == "ui_custom_cursor" ? _customCursors.handle(widgetOf(QVariant::fromValue(windowId)), method, argument)
                                  : channel == "texture_rgba_renderer" || channel == "ui_gpu_texture_renderer"
                                      ? _textures.handle(widgetOf(QVariant::fromValue(windowId)), channel, method, argument)
                                      : ui::MethodResult(std::unexpected(QString("unknown channel %1").arg(channel)));
        if (reply) reply(result);
      },
      Qt::QueuedConnection);
}

// Queued like every delivery to an engine; a window gone meanwhile gets nothing.
void Host::postMouseDelta(int64_t windowId, int dx, int dy) {
  QMetaObject::invokeMethod(
      this,
      [this, windowId, dx, dy] {
        if (auto* e = engine(windowId))
          e->handleHostCall(ui::kRelativeMouseChannel, "onMouseDelta", QVariantMap{{"dx", dx}, {"dy", dy}}, {});
      },
      Qt::QueuedConnection);
}

void Host::interWindow(int64_t fromWindowId, const QString& method, const QVariant& argument,
                       ui::MethodReply reply) {
  const auto map = argument.toMap();
  const int64_t target = map.value("targetWindowId").toLongLong();
  auto* engine = this->engine(target);
  if (engine == nullptr) {
    if (reply) reply(std::unexpected(QString("no window %1").arg(target)));
    return;
  }
  engine->handleHostCall(ui::kInterWindowChannel, method,
                         QVariantMap{{"fromWindowId", QVariant::fromValue(fromWindowId)},
                                     {"arguments", map.value("arguments")}},
                         std::move(reply));
}

namespace {

// Centred in its screen's available area and never larger than it, as the
// system keeps a window it places on the screen: a window bigger than a
// small screen shrinks to fit instead of reaching past its edges.
void centerOnScreen(QWidget* w) {
  const QScreen* screen = w->screen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const QSize decorations = w->frameGeometry().size() - w->size();
  const QSize fitted = w->size().boundedTo(area.size() - decorations);
  if (fitted != w->size()) w->resize(fitted);
  const QSize frame = w->size() + decorations;
  w->move(area.x() + std::max(0, (area.width() - frame.width()) / 2),
          area.y() + std::max(0, (area.height() - frame.height()) / 2));
}

}  // namespace

QWidget* Host::widgetOf(const QVariant& argument) const {
  const int64_t id = argument.typeId() == QMetaType::QVariantMap ? argument.toMap().value("windowId").toLongLong()
                                                                  : argument.toLongLong();
  auto* engine = this->engine(id);
  return engine != nullptr ? engine->hostedWindow() : nullptr;
}

ui::MethodResult Host::windowControl(int64_t fromWindowId, const QString& method, const QVariant& argument) {
  if (method == "createWindow") return QVariant::fromValue(createWindow(argument.toString()));
  if (method == "getAllSubWindowIds") {
    QVariantList ids;
    for (auto id : subWindowIds()) ids.push_back(QVariant::fromValue(id));
    return ids;
  }
  const auto map = argument.toMap();
  const int64_t id = argument.typeId() == QMetaType::QVariantMap ? map.value("windowId").toLongLong()
                                                                  : argument.toLongLong();
  QWidget* w = widgetOf(argument);
  if (w == nullptr) return std::unexpected(QString("no window %1 for %2").arg(id).arg(method));
  if (method == "show") {
    w->show();
  } else if (method == "hide") {
    w->hide();
  } else if (method == "close") {
    if (id == 0) return hostChannel(fromWindowId, "terminate", {});
    w->hide();
    destroyLater(id);
  } else if (method == "focus") {
    w->raise();
    w->activateWindow();
  } else if (method == "center") {
    centerOnScreen(w);
  } else if (method == "maximize") {
    w->showMaximized();
  } else if (method == "unmaximize") {
    w->showNormal();
  } else if (method == "minimize") {
    w->showMinimized();
  } else if (method == "startDragging") {
    if (auto* handle = w->windowHandle()) handle->startSystemMove();
  } else if (method == "isMaximized") {
    return w->isMaximized();
  } else if (method == "isMinimized") {
    return w->isMinimized();
  } else if (method == "isHidden") {
    return w->isHidden();
  } else if (method == "isFullScreen") {
    return w->isFullScreen();
  } else if (method == "getFrame") {
    const QRect g = w->frameGeometry();
    return QVariantMap{{"x", double(g.x())}, {"y", double(g.y())}, {"width", double(g.width())},
                       {"height", double(g.height())}};
  } else if (method == "setFrame") {
    // The frame includes the decorations, as getFrame reports it. The
    // decorations are known once the platform window exists: a window not
    // yet shown gets one first, so the frame is the same whenever it is set.
    w->winId();
    const QRect frame(int(map.value("left").toDouble()), int(map.value("top").toDouble()),
                      int(map.value("width").toDouble()), int(map.value("height").toDouble()));
    const QRect inner = w->geometry(), outer = w->frameGeometry();
    w->setGeometry(frame.adjusted(inner.left() - outer.left(), inner.top() - outer.top(),
                                  inner.right() - outer.right(), inner.bottom() - outer.bottom()));
  } else if (method == "setTitle") {
    w->setWindowTitle(map.value("title").toString());
  } else if (method == "setFullscreen") {
    map.value("fullscreen").toBool() ? w->showFullScreen() : w->showNormal();
  } else if (method == "setPreventClose") {
    _windows[id].preventClose = map.value("setPreventClose").toBool();
  } else if (method == "setMovable") {
    // Windows of this host are always movable by the window system.
  } else {
    return std::unexpected(QString("unknown window method %1").arg(method));
  }
  return QVariant();
}

ui::MethodResult Host::hostChannel(int64_t fromWindowId, const QString& method, const QVariant& argument) {
  if (method == "setWindowTheme") {
    _lastTheme = argument.toMap().value("themeName").toString();  // "light" or "dark"
    return QVariant();
  }
  if (method == "getScreenList") {
    // The screen-list facility: each screen's frame and visible frame.
    auto frame = [](const QRect& r) {
      return QVariantMap{{"l", double(r.left())}, {"t", double(r.top())}, {"r", double(r.x() + r.width())},
                         {"b", double(r.y() + r.height())}};
    };
    QVariantList list;
    if (_screens) {
      for (const auto& s : *_screens)
        list << QVariantMap{{"frame", frame(s)}, {"visibleFrame", frame(s)}, {"scaleFactor", 1.0}};
    } else {
      for (QScreen* s : QGuiApplication::screens())
        list << QVariantMap{{"frame", frame(s->geometry())},
                            {"visibleFrame", frame(s->availableGeometry())},
                            {"scaleFactor", s->devicePixelRatio()}};
    }
    return list;
  }
  if (method == "wakelock") return _wakeLock.handle(fromWindowId, argument);
  if (method == "getMacOSWorkAreaSize") return workAreaSize(widgetOf(QVariant::fromValue(fromWindowId)));
  if (method == "bumpMouse") {
    const auto m = argument.toMap();
    QCursor::setPos(QCursor::pos() + QPoint(m.value("dx").toInt(), m.value("dy").toInt()));
    return true;
  }
  if (method == "terminate") {
    if (!_terminated) {
      _terminated = true;
      std::vector<int64_t> ids;
      for (const auto& [id, w] : _windows) ids.push_back(id);
      for (auto id : ids) destroyLater(id);
      QMetaObject::invokeMethod(this, [this] { emit terminateRequested(); }, Qt::QueuedConnection);
    }
    return QVariant();
  }
  return std::unexpected(QString("unknown host method %1").arg(method));
}

ui::MethodResult Host::deepLinkChannel(int64_t fromWindowId, const QString& method) {
  if (method == "getInitialLink") return _initialDeepLink.isEmpty() ? QVariant() : QVariant(_initialDeepLink);
  if (method == "listen") {
    _deepLinkListeners.insert(fromWindowId);
    return QVariant();
  }
  if (method == "cancel") {
    _deepLinkListeners.erase(fromWindowId);
    return QVariant();
  }
  return std::unexpected(QString("unknown deep-link method %1").arg(method));
}

void Host::deliverDeepLink(const std::optional<QString>& link) {
  QMetaObject::invokeMethod(
      this,
      [this, link] {
        const QVariant argument = link ? QVariant(*link) : QVariant();
        for (auto id : std::vector<int64_t>(_deepLinkListeners.begin(), _deepLinkListeners.end()))
          if (auto* e = engine(id)) e->handleHostCall(ui::kDeepLinkChannel, "onLink", argument, {});
      },
      Qt::QueuedConnection);
}

void Host::deliverDeepLinkError(const QString& error) {
  QMetaObject::invokeMethod(
      this,
      [this, error] {
        for (auto id : std::vector<int64_t>(_deepLinkListeners.begin(), _deepLinkListeners.end()))
          if (auto* e = engine(id)) e->handleHostCall(ui::kDeepLinkChannel, "onError", error, {});
      },
      Qt::QueuedConnection);
}

bool Host::listenForDeepLinks(const QString& socketPath) {
  auto* server = new QLocalServer(this);
  QLocalServer::removeServer(socketPath);
  if (!server->listen(socketPath)) {
    delete server;
    return false;
  }
  QObject::connect(server, &QLocalServer::newConnection, this, [this, server] {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      // One link a line, as the system hands links over: a line longer
      // than the app takes is dropped as it arrives, never held whole, and
      // the app is told of it in one short line.
      struct Line {
        QByteArray text;
        qint64 dropped = -1;  // the bytes of a line being dropped so far
      };
      auto line = std::make_shared<Line>();
      QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket, line] {
        const QByteArray data = socket->readAll();
        for (qsizetype at = 0; at < data.size();) {
          const qsizetype end = data.indexOf('\n', at);
          const qsizetype stop = end < 0 ? data.size() : end;
          if (line->dropped >= 0) {
            line->dropped += stop - at;
          } else {
            line->text.append(data.constData() + at, stop - at);
            if (line->text.size() > ui::kMaxDeepLinkBytes + 1) {  // a line's own "\r" aside
              line->dropped = line->text.size();
              line->text = QByteArray();
            }
          }
          if (end < 0) break;
          if (line->dropped >= 0) {
            deliverDeepLinkError(QString("refused a link of %1 bytes (at most %2 bytes are taken)")
                                     .arg(line->dropped)
                                     .arg(ui::kMaxDeepLinkBytes));
          } else {
            const QString link = QString::fromUtf8(line->text).trimmed();
            deliverDeepLink(link.isEmpty() ? std::nullopt : std::optional<QString>(link));
          }
          line->text.clear();
          line->dropped = -1;
          at = end + 1;
        }
      });
    }
  });
  return true;
}

void Host::sendWindowEvent(int64_t windowId, const QString& name) {
  QMetaObject::invokeMethod(
      this,
      [=, this] {
        if (auto* e = engine(windowId))
          e->handleHostCall(ui::kInterWindowChannel, "onEvent",
                            QVariantMap{{"fromWindowId", QVariant::fromValue(windowId)}, {"arguments", name}}, {});
      },
      Qt::QueuedConnection);
}

bool Host::eventFilter(QObject* watched, QEvent* event) {
  auto* w = qobject_cast<QWidget*>(watched);
  if (w == nullptr || !w->isWindow()) return false;
  const int64_t id = w->property("qexaWindowId").toLongLong();
  switch (event->type()) {
    case QEvent::Close:
      if (id == 0) return false;  // the main window's engine decides
      sendWindowEvent(id, "close");
      if (_windows[id].preventClose) {
        event->ignore();
        return true;
      }
      destroyLater(id);
      return false;
    case QEvent::WindowActivate: sendWindowEvent(id, "focus"); break;
    case QEvent::WindowDeactivate: sendWindowEvent(id, "blur"); break;
    case QEvent::Resize:
      sendWindowEvent(id, "resize");
      sendWindowEvent(id, "resized");
      break;
    case QEvent::Move:
      sendWindowEvent(id, "move");
      sendWindowEvent(id, "moved");
      break;
    case QEvent::WindowStateChange: {
      const auto old = static_cast<QWindowStateChangeEvent*>(event)->oldState();
      const auto now = w->windowState();
      if ((now & Qt::WindowFullScreen) && !(old & Qt::WindowFullScreen)) sendWindowEvent(id, "enter-full-screen");
      if (!(now & Qt::WindowFullScreen) && (old & Qt::WindowFullScreen)) sendWindowEvent(id, "leave-full-screen");
      if ((now & Qt::WindowMaximized) && !(old & Qt::WindowMaximized)) sendWindowEvent(id, "maximize");
      if (!(now & Qt::WindowMaximized) && (old & Qt::WindowMaximized)) sendWindowEvent(id, "unmaximize");
      if ((now & Qt::WindowMinimized) && !(old & Qt::WindowMinimized)) sendWindowEvent(id, "minimize");
      if (!(now & Qt::WindowMinimized) && (old & Qt::WindowMinimized)) sendWindowEvent(id, "restore");
      break;
    }
    default: break;
  }
  return false;
}

std::expected<QString, QString> Host::documentsDirectory() {
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (dir.isEmpty()) return std::unexpected(QString("no documents directory"));
  return dir;
}

QString Host::computerName() { return QSysInfo::machineHostName(); }
QString Host::systemGuid() { return QString::fromLatin1(QSysInfo::machineUniqueId()); }
QString Host::packageVersion() { return QStringLiteral(QEXA_CORE_VERSION); }

}  // namespace stand_in

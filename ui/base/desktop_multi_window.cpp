#include "base/desktop_multi_window.h"

#include <algorithm>

#include "base/engine.h"

namespace ui {

namespace {

template <class T>
Pending<T> channelCall(Engine& engine, const QString& channel, const QString& method, const QVariant& argument,
                       std::function<T(const QVariant&)> convert) {
  bridge::BridgePromise<T> promise(&engine.hub());
  engine.invokeHost(channel, method, argument, [promise, convert](MethodResult result) {
    if (!result) {
      promise.fail(std::make_exception_ptr(std::runtime_error(result.error().toStdString())));
      return;
    }
    try {
      promise.complete(convert(*result));
    } catch (...) {
      promise.fail(std::current_exception());
    }
  });
  return promise.future();
}

QVariant same(const QVariant& v) { return v; }

}  // namespace

Pending<QVariant> WindowController::call(const QString& method, const QVariant& argument) {
  return channelCall<QVariant>(*_engine, kWindowControlChannel, method, argument, same);
}

Pending<bool> WindowController::flag(const QString& method, const QVariant& argument) {
  return channelCall<bool>(*_engine, kWindowControlChannel, method, argument,
                           [](const QVariant& v) { return v.isValid() && v.toBool(); });
}

Pending<QVariant> WindowController::show() { return call("show", QVariant::fromValue(_windowId)); }
Pending<QVariant> WindowController::hide() { return call("hide", QVariant::fromValue(_windowId)); }
Pending<QVariant> WindowController::close() { return call("close", QVariant::fromValue(_windowId)); }
Pending<QVariant> WindowController::focus() { return call("focus", QVariant::fromValue(_windowId)); }
Pending<QVariant> WindowController::center() { return call("center", QVariant::fromValue(_windowId)); }
Pending<QVariant> WindowController::maximize() { return call("maximize", QVariant::fromValue(_windowId)); }
Pending<QVariant> WindowController::unmaximize() { return call("unmaximize", QVariant::fromValue(_windowId)); }
Pending<QVariant> WindowController::minimize() { return call("minimize", QVariant::fromValue(_windowId)); }
Pending<QVariant> WindowController::startDragging() { return call("startDragging", QVariant::fromValue(_windowId)); }
Pending<bool> WindowController::isMaximized() { return flag("isMaximized", QVariant::fromValue(_windowId)); }
Pending<bool> WindowController::isMinimized() { return flag("isMinimized", QVariant::fromValue(_windowId)); }
Pending<bool> WindowController::isHidden() { return flag("isHidden", QVariant::fromValue(_windowId)); }
Pending<bool> WindowController::isFullScreen() {
  return flag("isFullScreen", QVariantMap{{"windowId", QVariant::fromValue(_windowId)}});
}

Pending<QRectF> WindowController::getFrame() {
  return channelCall<QRectF>(*_engine, kWindowControlChannel, "getFrame",
                             QVariantMap{{"windowId", QVariant::fromValue(_windowId)}}, [](const QVariant& v) {
                               const auto m = v.toMap();
                               const double x = m.value("x").toDouble(), y = m.value("y").toDouble();
                               return QRectF(QPointF(x, y), QPointF(x + m.value("width").toDouble(),
                                                                    y + m.value("height").toDouble()));
                             });
}

Pending<QVariant> WindowController::setFrame(const QRectF& f) {
  return call("setFrame", QVariantMap{{"windowId", QVariant::fromValue(_windowId)},
                                      {"left", f.left()},
                                      {"top", f.top()},
                                      {"width", f.width()},
                                      {"height", f.height()}});
}
Pending<QVariant> WindowController::setTitle(const QString& title) {
  return call("setTitle", QVariantMap{{"windowId", QVariant::fromValue(_windowId)}, {"title", title}});
}
Pending<QVariant> WindowController::setFullscreen(bool fullscreen) {
  return call("setFullscreen", QVariantMap{{"windowId", QVariant::fromValue(_windowId)}, {"fullscreen", fullscreen}});
}
Pending<QVariant> WindowController::setPreventClose(bool preventClose) {
  return call("setPreventClose",
              QVariantMap{{"setPreventClose", preventClose}, {"windowId", QVariant::fromValue(_windowId)}});
}
Pending<QVariant> WindowController::setMovable() {
  return call("setMovable", QVariantMap{{"windowId", QVariant::fromValue(_windowId)}, {"isMovable", false}});
}

Pending<WindowController> DesktopMultiWindow::createWindow(const QString& startJson) {
  Engine* engine = &_engine;
  return channelCall<WindowController>(_engine, kWindowControlChannel, "createWindow", startJson,
                                       [engine](const QVariant& v) {
                                         bool ok = false;
                                         const auto id = v.toLongLong(&ok);
                                         if (!ok) throw std::runtime_error("createWindow gave no window id");
                                         return WindowController(*engine, id);
                                       });
}

Pending<std::vector<int64_t>> DesktopMultiWindow::getAllSubWindowIds() {
  bridge::BridgePromise<std::vector<int64_t>> promise(&_engine.hub());
  Engine* engine = &_engine;
  _engine.invokeHost(kWindowControlChannel, "getAllSubWindowIds", {}, [promise, engine](MethodResult result) {
    std::vector<int64_t> ids;
    if (!result) {
      engine->log("Unreachable, plugin exception, func getAllSubWindowIds(), " + result.error().toStdString());
    } else {
      for (const auto& v : result->toList())
        if (const auto id = v.toLongLong(); id != 0) ids.push_back(id);
    }
    promise.complete(std::move(ids));
  });
  return promise.future();
}

Pending<QVariant> DesktopMultiWindow::invokeMethod(int64_t targetWindowId, const QString& method,
                                                   const QVariant& arguments) {
  return channelCall<QVariant>(
      _engine, kInterWindowChannel, method,
      QVariantMap{{"targetWindowId", QVariant::fromValue(targetWindowId)}, {"arguments", arguments}}, same);
}

void DesktopMultiWindow::addListener(MultiWindowListener* listener) {
  if (std::find(_listeners.begin(), _listeners.end(), listener) == _listeners.end()) _listeners.push_back(listener);
}

void DesktopMultiWindow::removeListener(MultiWindowListener* listener) {
  std::erase(_listeners, listener);
}

void DesktopMultiWindow::handleIncoming(const QString& method, const QVariant& argument, MethodReply reply) {
  const auto map = argument.toMap();
  if (method == "onEvent") {
    const QString name = map.value("arguments").toString();
    static constexpr std::pair<const char*, void (MultiWindowListener::*)()> kHooks[] = {
        {"close", &MultiWindowListener::onWindowClose},
        {"focus", &MultiWindowListener::onWindowFocus},
        {"blur", &MultiWindowListener::onWindowBlur},
        {"maximize", &MultiWindowListener::onWindowMaximize},
        {"unmaximize", &MultiWindowListener::onWindowUnmaximize},
        {"minimize", &MultiWindowListener::onWindowMinimize},
        {"restore", &MultiWindowListener::onWindowRestore},
        {"resize", &MultiWindowListener::onWindowResize},
        {"resized", &MultiWindowListener::onWindowResized},
        {"move", &MultiWindowListener::onWindowMove},
        {"moved", &MultiWindowListener::onWindowMoved},
        {"enter-full-screen", &MultiWindowListener::onWindowEnterFullScreen},
        {"leave-full-screen", &MultiWindowListener::onWindowLeaveFullScreen},
    };
    // A hook may remove (and destroy) any listener: each one is called only
    // while it is still registered.
    auto registered = [this](MultiWindowListener* l) {
      return std::find(_listeners.begin(), _listeners.end(), l) != _listeners.end();
    };
    const auto listeners = _listeners;
    for (auto* l : listeners) {
      if (!registered(l)) continue;
      l->onWindowEvent(name);
      for (const auto& [event, hook] : kHooks)
        if (name == event && registered(l)) (l->*hook)();
    }
    if (reply) reply(QVariant());
    return;
  }
  if (!_handler) {
    if (reply) reply(std::unexpected(QString("no handler for inter-window method %1").arg(method)));
    return;
  }
  auto future = _handler(MethodCall{method, map.value("arguments")}, map.value("fromWindowId").toLongLong());
  future.then([reply](const Pending<QVariant>& f) {
    if (!reply) return;
    if (f.hasError()) {
      reply(std::unexpected(QString::fromStdString(bridge::errorText(f.error()))));
    } else {
      reply(f.value());
    }
  });
}

}  // namespace ui

// The app's side of the multi-window plug-in: WindowController (operations on
// one window over the window-control channel), DesktopMultiWindow (create a
// window, list sub-windows, call another window, the handler of incoming
// calls, window listeners) and MultiWindowListener (window event hooks).
// One DesktopMultiWindow per engine; every call goes through the host, and
// replies complete BridgeFutures queued on the engine's thread.
#pragma once

#include <functional>
#include <vector>

#include <QRectF>
#include <QString>
#include <QVariant>

#include "engine_host.h"
#include "generated_bridge/bridge_future.h"

namespace ui {

class Engine;

template <class T>
using Pending = bridge::BridgeFuture<T>;

class WindowController {
 public:
  WindowController(Engine& engine, int64_t windowId) : _engine(&engine), _windowId(windowId) {}
  static WindowController fromWindowId(Engine& engine, int64_t windowId) { return {engine, windowId}; }
  int64_t windowId() const { return _windowId; }

  Pending<QVariant> show();
  Pending<QVariant> hide();
  Pending<QVariant> close();
  Pending<QVariant> focus();
  Pending<QVariant> center();
  Pending<QVariant> maximize();
  Pending<QVariant> unmaximize();
  Pending<QVariant> minimize();
  Pending<QVariant> startDragging();
  Pending<bool> isMaximized();
  Pending<bool> isMinimized();
  Pending<bool> isHidden();
  Pending<bool> isFullScreen();
  // The rectangle (x, y, x + width, y + height).
  Pending<QRectF> getFrame();
  Pending<QVariant> setFrame(const QRectF& frame);
  Pending<QVariant> setTitle(const QString& title);
  Pending<QVariant> setFullscreen(bool fullscreen);
  Pending<QVariant> setPreventClose(bool preventClose);
  Pending<QVariant> setMovable();

 private:
  Pending<QVariant> call(const QString& method, const QVariant& argument);
  Pending<bool> flag(const QString& method, const QVariant& argument);
  Engine* _engine;
  int64_t _windowId;
};

class MultiWindowListener {
 public:
  virtual ~MultiWindowListener() = default;
  virtual void onWindowEvent(const QString& eventName) {}
  virtual void onWindowClose() {}
  virtual void onWindowFocus() {}
  virtual void onWindowBlur() {}
  virtual void onWindowMaximize() {}
  virtual void onWindowUnmaximize() {}
  virtual void onWindowMinimize() {}
  virtual void onWindowRestore() {}
  virtual void onWindowResize() {}
  virtual void onWindowResized() {}
  virtual void onWindowMove() {}
  virtual void onWindowMoved() {}
  virtual void onWindowEnterFullScreen() {}
  virtual void onWindowLeaveFullScreen() {}
};

struct MethodCall {
  QString method;
  QVariant arguments;
};

// Answers an incoming inter-window call; the value is the reply.
using InterWindowHandler = std::function<Pending<QVariant>(MethodCall call, int64_t fromWindowId)>;

class DesktopMultiWindow {
 public:
  explicit DesktopMultiWindow(Engine& engine) : _engine(engine) {}

  Pending<WindowController> createWindow(const QString& startJson);
  Pending<std::vector<int64_t>> getAllSubWindowIds();
  Pending<QVariant> invokeMethod(int64_t targetWindowId, const QString& method, const QVariant& arguments = {});
  void setMethodHandler(InterWindowHandler handler) { _handler = std::move(handler); }
  void addListener(MultiWindowListener* listener);
  void removeListener(MultiWindowListener* listener);

  // An incoming call on the inter-window channel ({"fromWindowId", "arguments"}).
  void handleIncoming(const QString& method, const QVariant& argument, MethodReply reply);

 private:
  Engine& _engine;
  InterWindowHandler _handler;
  std::vector<MultiWindowListener*> _listeners;
};

}  // namespace ui

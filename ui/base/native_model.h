// PlatformFFI: the native facade of one window engine. `init` binds the
// bridge (KelvoranImpl) over the process's symbols, starts the window's
// global event stream and routes each global event by its "name" to the
// registered handlers, or else to the one fallback callback. It also lends
// raw frames ("session_get_rgba") and passes texture handles to the core.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <QString>
#include <QUuid>
#include <QVariant>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "generated_bridge/kelvoran_impl.h"

namespace ui {

class Engine;

using GlobalEvent = nlohmann::ordered_json;  // an object with a "name"
using EventHandler = std::function<QCoro::Task<>(GlobalEvent)>;

class PlatformFFI {
 public:
  explicit PlatformFFI(Engine& engine);
  ~PlatformFFI();

  // Once per window, with the window's app type ("main", "cm", "remote", ...).
  QCoro::Task<> init(QString appType);

  bool isMain() const { return _appType == "main"; }
  const QString& appType() const { return _appType; }
  const QString& documentsDir() const { return _documentsDir; }
  // The bridge; throws std::logic_error before a successful init.
  bridge::KelvoranImpl& ffiBind();
  bool isBound() const { return _ffiBind != nullptr; }

  bool registerEventHandler(const std::string& eventName, const std::string& handlerName, EventHandler handler,
                            bool replace = false);
  void unregisterEventHandler(const std::string& eventName, const std::string& handlerName);
  // Runs the handlers of the event's "name" in registration order; true
  // when at least one existed. A handler's error stops the rest and
  // propagates.
  QCoro::Task<bool> tryHandle(GlobalEvent event);
  void setEventCallback(EventHandler callback);
  bool hasEventCallback() const { return static_cast<bool>(_fallbackCallback); }

  int64_t getRgbaSize(const QUuid& sessionId, uintptr_t display);
  // A view of the core's frame buffer without a copy, valid until nextRgba;
  // nullopt when the raw frame function is unbound or has no frame.
  std::optional<std::span<const uint8_t>> getRgba(const QUuid& sessionId, int32_t display, int64_t length);
  void nextRgba(const QUuid& sessionId, uintptr_t display);
  void registerGpuTexture(const QUuid& sessionId, uintptr_t display, uintptr_t output);
  void registerPixelbufferTexture(const QUuid& sessionId, uintptr_t display, uintptr_t ptr);

  std::string translate(const std::string& name, const std::string& locale);
  // The host platform's method channel of mobile builds; this host has
  // none, so it calls nothing and completes with false.
  QCoro::Task<bool> invokeMethod(QString method, QVariant arguments = {}) { co_return false; }
  // The application's version as the host's package information says.
  QString getVersion() const;

 private:
  void startListenEvent();
  QCoro::Task<> processGlobalItem(std::string text);

  Engine& _engine;
  QString _appType;
  QString _documentsDir;
  std::unique_ptr<bridge::KelvoranImpl> _ffiBind;
  // Ordered: event name -> ordered (handler name, handler).
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, EventHandler>>>> _handlersByEvent;
  EventHandler _fallbackCallback;
  session_get_rgba_fn _rawGetRgba = nullptr;
  bridge::StreamSubscription _globalSubscription;
};

}  // namespace ui

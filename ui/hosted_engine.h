// What the host sees of a window engine that it loaded from libapp.so: a
// pure interface, so the host needs no link-time symbols of the library.
// libapp exports qexa_app_create_engine / qexa_app_destroy_engine.
#pragma once

#include <QStringList>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "engine_host.h"

namespace ui {

class HostedEngine {
 public:
  virtual ~HostedEngine() = default;
  virtual int64_t hostedWindowId() const = 0;
  // The window's root widget once start() created it (nullptr before).
  virtual QWidget* hostedWindow() const = 0;
  // Initialises the bridge for the window's kind and shows the window.
  virtual QCoro::Task<> start() = 0;
  // A call from the host on a channel (inter-window calls, window events).
  virtual void handleHostCall(const QString& channel, const QString& method, const QVariant& argument,
                              MethodReply reply) = 0;
};

}  // namespace ui

extern "C" {
using qexa_app_create_engine_fn = ui::HostedEngine* (*)(ui::EngineHost* host, const QStringList* args);
using qexa_app_destroy_engine_fn = void (*)(ui::HostedEngine* engine);
}

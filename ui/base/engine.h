// Engine: one window's UI engine. It owns everything of that window - its
// port hub, PlatformFFI with its KelvoranImpl, the multi-window plug-in's app
// side, the window's UI state, its shell with the root widget, and the log
// sink - so two engines in one process share nothing but the Qt application
// object. The layers above build the window's dialogs and its shell: the
// main layer's AppEngine (app_engine.h) is the engine the host creates, one
// per window on Qt's GUI thread, destroyed when the window goes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "base/engine_shell.h"
#include "base/object_registry.h"
#include "base/scheduler.h"
#include "engine_host.h"
#include "generated_bridge/kelvoran_platform.h"
#include "generated_bridge/kelvoran_wire.h"
#include "generated_bridge/port_router.h"
#include "hosted_engine.h"

namespace ui {

class PlatformFFI;
class DesktopMultiWindow;
class WindowUiState;

// The window kinds an engine starts in, from its process arguments.
enum class WindowKind { Main, Install, ConnectionManager, RemoteDesktop, FileTransfer, ViewCamera, PortForward, Terminal, None };

struct EngineArgs {
  WindowKind kind = WindowKind::Main;
  int64_t windowId = 0;  // 0 for the main, install and cm windows
  QString startJson;     // the JSON text of a session window
};

// The app type that PlatformFFI.init takes for a window kind.
QString appTypeOf(WindowKind kind);

using EngineLogger = std::function<void(const std::string& line)>;

class Engine : public QObject, public HostedEngine {
  Q_OBJECT
 public:
  ~Engine() override;

  const EngineArgs& args() const { return _args; }
  int64_t windowId() const { return _args.windowId; }
  EngineHost& host() { return _host; }
  const bridge::SymbolLookup& symbolLookup() const { return _lookup; }
  bridge::PortHub& hub() { return *_hub; }
  bridge::BridgeEngineContext& bridgeContext() { return _bridgeContext; }
  PlatformFFI& platformFFI() { return *_platformFFI; }
  DesktopMultiWindow& multiWindow() { return *_multiWindow; }
  QWidget* window() const;
  // The window's shell, which the layer above built (AppShell).
  EngineShell& shell() { return *_shell; }
  // The window-wide UI state: dialog manager, StateGlobal, tab controller.
  WindowUiState& ui() { return *_ui; }
  // The window's tagged-object registry (sessions, per-peer states).
  ObjectRegistry& registry() { return *_registry; }
  // False once teardown has begun (windows go after the UI state).
  bool hasUi() const { return _ui != nullptr; }
  QString localeName() const;
  // The timer seam of this window: every delay of its UI runs through it.
  // setScheduler swaps its clock (a test's virtual one) before start().
  Scheduler& scheduler() { return *_scheduler; }
  void setScheduler(std::unique_ptr<Scheduler> scheduler) { _scheduler->swap(std::move(scheduler)); }

  // The UI's own log lines: plain text without a level.
  void log(const std::string& line) const;

  // Initialises the facade for the window's kind and shows the window.
  QCoro::Task<> start() override;
  bool started() const { return _started; }

  // A call from the host on one of the channels (inter-window calls and
  // window events arrive on kInterWindowChannel).
  void handleHostCall(const QString& channel, const QString& method, const QVariant& argument,
                      MethodReply reply) override;
  int64_t hostedWindowId() const override { return windowId(); }
  QWidget* hostedWindow() const override { return window(); }

  // Engine-to-host call on a host channel; the reply arrives queued.
  void invokeHost(const QString& channel, const QString& method, const QVariant& argument, MethodReply reply);
  // Host calls on a further channel (the deep-link facility); an empty handler removes it.
  using HostChannelHandler = std::function<void(const QString& method, const QVariant& argument, MethodReply reply)>;
  void setHostChannelHandler(const QString& channel, HostChannelHandler handler);

 protected:
  // The facade and the multi-window side; the engine of the layer above then
  // gives the window's UI state and, last, its shell.
  Engine(EngineHost& host, EngineArgs args, bridge::SymbolLookup lookup, EngineLogger logger);
  void setUi(std::unique_ptr<WindowUiState> ui);
  void setShell(std::unique_ptr<EngineShell> shell);

 private:
  EngineHost& _host;
  EngineArgs _args;
  bridge::SymbolLookup _lookup;
  EngineLogger _logger;
  std::unique_ptr<SwappableScheduler> _scheduler =
      std::make_unique<SwappableScheduler>(std::make_unique<QtScheduler>());
  bridge::PortHub* _hub;  // child of this engine
  bridge::BridgeEngineContext _bridgeContext;
  std::unique_ptr<PlatformFFI> _platformFFI;
  std::unique_ptr<DesktopMultiWindow> _multiWindow;
  std::unique_ptr<EngineShell> _shell;
  std::unique_ptr<WindowUiState> _ui;
  std::unique_ptr<ObjectRegistry> _registry = std::make_unique<ObjectRegistry>();
  std::map<QString, HostChannelHandler> _channelHandlers;
  bool _started = false;
};

}  // namespace ui

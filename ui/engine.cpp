#include "engine.h"

#include <cstdio>

#include <QCloseEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include "base/desktop_multi_window.h"
#include "base/native_model.h"
#include "base/window_state.h"
#include "common/widgets/value_wheel_guard.h"
#include "common/window_dialogs_impl.h"
#include "main.h"

namespace ui {

namespace {

WindowKind sessionKind(const QString& json) {
  const auto doc = QJsonDocument::fromJson(json.toUtf8());
  switch (doc.object().value("type").toInt(0)) {
    case 1: return WindowKind::RemoteDesktop;
    case 2: return WindowKind::FileTransfer;
    case 3: return WindowKind::ViewCamera;
    case 4: return WindowKind::PortForward;
    case 5: return WindowKind::Terminal;
    default: return WindowKind::None;
  }
}

}  // namespace

EngineArgs parseEngineArgs(const QStringList& args) {
  EngineArgs out;
  const LaunchPlan plan = planLaunch(args);
  switch (plan.kind) {
    case LaunchKind::SessionWindow:
      out.windowId = plan.windowId.value_or(0);
      out.startJson = args.value(2);
      out.kind = sessionKind(out.startJson);
      break;
    case LaunchKind::ConnectionManager: out.kind = WindowKind::ConnectionManager; break;
    case LaunchKind::Install: out.kind = WindowKind::Install; break;
    case LaunchKind::Main: out.kind = WindowKind::Main; break;
  }
  return out;
}

QString appTypeOf(WindowKind kind) {
  switch (kind) {
    case WindowKind::ConnectionManager: return "cm";
    case WindowKind::RemoteDesktop: return "remote";
    case WindowKind::FileTransfer: return "file transfer";
    case WindowKind::ViewCamera: return "view camera";
    case WindowKind::PortForward: return "port forward";
    case WindowKind::Terminal: return "terminal";
    default: return "main";
  }
}

Engine::Engine(EngineHost& host, const QStringList& args, bridge::SymbolLookup lookup, EngineLogger logger)
    : _host(host), _args(parseEngineArgs(args)), _lookup(std::move(lookup)), _logger(std::move(logger)),
      _hub(new bridge::PortHub(this)) {
  _bridgeContext.hub = _hub;
  common::installValueWheelGuard();  // every window's value controls
  _platformFFI = std::make_unique<PlatformFFI>(*this);
  _multiWindow = std::make_unique<DesktopMultiWindow>(*this);
  _ui = std::make_unique<WindowUiState>(*this, common::makeWindowDialogs());
  _shell = std::make_unique<AppShell>(*this, args);
}

Engine::~Engine() {
  // Waits still pending on this window's clock or replies end first (with
  // WaitGone), while everything their frames hold is still alive.
  _scheduler->swap(std::make_unique<QtScheduler>());
  _hub->closeAll();
  _ui.reset();
  _shell.reset();
  _registry.reset();  // the sessions go before the facade they use
  _platformFFI.reset();
  delete _hub;  // closes every port before the members go
}

QString Engine::localeName() const { return QLocale::system().name(); }

void Engine::log(const std::string& line) const {
  if (_logger) {
    _logger(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

WindowShell& windowShellOf(Engine& engine) { return engine.shell(); }

QWidget* Engine::window() const { return _shell ? _shell->window() : nullptr; }

QCoro::Task<> Engine::start() {
  QPointer<Engine> self = this;
  co_await _shell->run();
  if (self) _started = true;
}

void Engine::handleHostCall(const QString& channel, const QString& method, const QVariant& argument,
                            MethodReply reply) {
  if (channel == kInterWindowChannel) {
    _multiWindow->handleIncoming(method, argument, std::move(reply));
  } else if (auto it = _channelHandlers.find(channel); it != _channelHandlers.end()) {
    it->second(method, argument, std::move(reply));
  } else if (reply) {
    reply(std::unexpected(QString("no handler on channel %1").arg(channel)));
  }
}

void Engine::invokeHost(const QString& channel, const QString& method, const QVariant& argument, MethodReply reply) {
  // The reply comes back queued on this engine; dropped once it is gone.
  QPointer<bridge::PortHub> hub = _hub;
  _host.invokeHost(_args.windowId, channel, method, argument, [hub, reply](MethodResult result) {
    if (!hub || !reply) return;
    hub->queue([reply, result]() { reply(result); });
  });
}

void Engine::setHostChannelHandler(const QString& channel, HostChannelHandler handler) {
  if (handler) {
    _channelHandlers[channel] = std::move(handler);
  } else {
    _channelHandlers.erase(channel);
  }
}

}  // namespace ui

ui::HostedEngine* qexa_app_create_engine(ui::EngineHost* host, const QStringList* args) {
  return new ui::Engine(*host, args != nullptr ? *args : QStringList{});
}

void qexa_app_destroy_engine(ui::HostedEngine* engine) { delete engine; }

#include "base/engine.h"

#include <cstdio>

#include <QLocale>

#include "base/desktop_multi_window.h"
#include "base/native_model.h"
#include "base/window_state.h"

namespace ui {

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

Engine::Engine(EngineHost& host, EngineArgs args, bridge::SymbolLookup lookup, EngineLogger logger)
    : _host(host), _args(std::move(args)), _lookup(std::move(lookup)), _logger(std::move(logger)),
      _hub(new bridge::PortHub(this)) {
  _bridgeContext.hub = _hub;
  _platformFFI = std::make_unique<PlatformFFI>(*this);
  _multiWindow = std::make_unique<DesktopMultiWindow>(*this);
}

void Engine::setUi(std::unique_ptr<WindowUiState> ui) { _ui = std::move(ui); }

void Engine::setShell(std::unique_ptr<EngineShell> shell) { _shell = std::move(shell); }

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

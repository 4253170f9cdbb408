#include "base/window_state.h"

#include <QUuid>

#include "base/desktop_multi_window.h"
#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"

namespace ui {

// The tab bar kind of a window kind (a window without a kind is main-like).
DesktopTabType tabTypeOf(WindowKind kind);
DesktopTabType tabTypeOf(WindowKind kind) {
  switch (kind) {
    case WindowKind::Install: return DesktopTabType::install;
    case WindowKind::ConnectionManager: return DesktopTabType::cm;
    case WindowKind::RemoteDesktop: return DesktopTabType::remoteScreen;
    case WindowKind::FileTransfer: return DesktopTabType::fileTransfer;
    case WindowKind::ViewCamera: return DesktopTabType::viewCamera;
    case WindowKind::PortForward: return DesktopTabType::portForward;
    case WindowKind::Terminal: return DesktopTabType::terminal;
    case WindowKind::Main:
    case WindowKind::None: break;
  }
  return DesktopTabType::main;
}

namespace {

StateGlobal::Calls stateCalls(Engine& engine) {
  auto* e = &engine;
  StateGlobal::Calls c;
  c.setHostFullscreen = [e](int64_t windowId, bool fullscreen) {
    (void)WindowController::fromWindowId(*e, windowId).setFullscreen(fullscreen);
  };
  // Without a bound core (no library) the input source stays unknown.
  c.mainGetInputSource = [e]() -> QString {
    if (!e->platformFFI().isBound()) return {};
    return QString::fromStdString(e->platformFFI().ffiBind().mainGetInputSource());
  };
  c.mainSetInputSource = [e](const QString& sessionId, const QString& value) {
    if (!e->platformFFI().isBound()) return;
    (void)e->platformFFI().ffiBind().mainSetInputSource(QUuid(sessionId), value.toStdString());
  };
  c.log = [e](const QString& line) { e->log(line.toStdString()); };
  return c;
}

}  // namespace

WindowUiState::WindowUiState(Engine& engine, std::unique_ptr<WindowDialogs> dialogs)
    : _engine(engine),
      _dialogs(std::move(dialogs)),
      _state(std::make_unique<StateGlobal>(stateCalls(engine))),
      _tabs(std::make_unique<DesktopTabController>(tabTypeOf(engine.args().kind))) {
  _state->windowId = engine.windowId();
}

WindowUiState::~WindowUiState() {
  // Open dialogs' masks go before the tabs and the state they may refer to.
  _dialogs.reset();
}

std::shared_ptr<http::HttpService> WindowUiState::httpService() {
  if (!_http) _http = std::make_shared<http::HttpService>(_engine.scheduler(), common::engineHttpCalls(_engine));
  return _http;
}

common::OverlayDialogManager& WindowUiState::dialogManager() { return _dialogs->manager(_engine.window()); }

}  // namespace ui

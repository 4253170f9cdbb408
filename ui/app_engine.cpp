#include "app_engine.h"

#include <QJsonDocument>
#include <QJsonObject>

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

AppEngine::AppEngine(EngineHost& host, const QStringList& args, bridge::SymbolLookup lookup, EngineLogger logger)
    : Engine(host, parseEngineArgs(args), std::move(lookup), std::move(logger)) {
  common::installValueWheelGuard();  // every window's value controls
  setUi(std::make_unique<WindowUiState>(*this, common::makeWindowDialogs()));
  setShell(std::make_unique<AppShell>(*this, args));
}

// The shell this engine was given is always its AppShell.
AppShell& AppEngine::shell() { return static_cast<AppShell&>(Engine::shell()); }

}  // namespace ui

ui::HostedEngine* qexa_app_create_engine(ui::EngineHost* host, const QStringList* args) {
  return new ui::AppEngine(*host, args != nullptr ? *args : QStringList{});
}

void qexa_app_destroy_engine(ui::HostedEngine* engine) { delete engine; }

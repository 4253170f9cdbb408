#include "models/toolbar_state.h"

#include <nlohmann/json.hpp>

namespace ui {

namespace {
constexpr const char* kPinOption = "remoteMenubarState";
constexpr const char* kCollapseOption = "collapse_toolbar";
constexpr const char* kHideOption = "hide-toolbar";
}  // namespace

ToolbarState::ToolbarState(bridge::KelvoranImpl& core, std::function<void(const QString&)> log) : _core(core) {
  std::string text;
  try {
    text = _core.getLocalUiOption(kPinOption);
  } catch (const std::exception&) {
    return;  // no core: unpinned
  }
  if (text.empty()) return;
  auto fail = [&log](const std::string& error) {
    if (log) log(QString::fromStdString("Failed to decode toolbar state " + error));
  };
  try {
    const auto stored = nlohmann::json::parse(text);
    if (stored.is_null()) return;
    if (!stored.is_object()) {
      fail("not an object: " + text);
      return;
    }
    const auto it = stored.find("pin");
    if (it == stored.end() || it->is_null()) return;
    if (!it->is_boolean()) {
      fail("\"pin\" is not a bool: " + text);
      return;
    }
    pin.set(it->get<bool>());
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

QCoro::Task<> ToolbarState::init(QUuid sessionId) {
  if (initialized.get() || _initializing) co_return;
  _initializing = true;
  auto collapseRead = _core.sessionGetToggleOption(sessionId, kCollapseOption);
  auto hideRead = _core.sessionGetToggleOption(sessionId, kHideOption);
  std::optional<bool> collapsed, hidden;
  try {
    collapsed = co_await collapseRead;
    hidden = co_await hideRead;
  } catch (...) {
    collapse.set(collapsed.value_or(false));
    hide.set(false);
    _initializing = false;
    initialized.set(true);
    throw;
  }
  collapse.set(collapsed.value_or(false));
  hide.set(hidden.value_or(false));
  _initializing = false;
  initialized.set(true);
}

QCoro::Task<> ToolbarState::switchPin() {
  pin.set(!pin.get());
  const std::string text = nlohmann::json{{"pin", pin.get()}}.dump();
  co_await _core.setLocalUiOption(kPinOption, text);
}

QCoro::Task<> ToolbarState::switchHide(QUuid sessionId) {
  co_await _core.sessionToggleOption(sessionId, kHideOption);
  hide.set(!hide.get());
}

void ToolbarState::switchCollapse(QUuid sessionId) {
  _core.sessionToggleOption(sessionId, kCollapseOption);
  collapse.set(!collapse.get());
}

}  // namespace ui

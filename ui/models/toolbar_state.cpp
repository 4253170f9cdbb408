#include "models/toolbar_state.h"

#include <nlohmann/json.hpp>

namespace ui {

namespace {
constexpr const char* kPinOption = "remoteMenubarState";
}

ToolbarState::ToolbarState(bridge::KelvoranImpl& core) : _core(core) {
  try {
    auto stored = nlohmann::json::parse(_core.getLocalUiOption(kPinOption), nullptr, false);
    if (stored.is_object() && stored.value("pin", nlohmann::json()).is_boolean()) pin.set(stored["pin"].get<bool>());
  } catch (const std::exception&) {
  }  // nothing stored, or no core: unpinned
}

QCoro::Task<> ToolbarState::switchPin() {
  pin.set(!pin.get());
  const std::string text = nlohmann::json{{"pin", pin.get()}}.dump();
  co_await _core.setLocalUiOption(kPinOption, text);
}

QCoro::Task<> ToolbarState::switchHide(QUuid sessionId) {
  co_await _core.sessionToggleOption(sessionId, "hide-toolbar");
  hide.set(!hide.get());
}

}  // namespace ui

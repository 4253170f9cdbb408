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

void ToolbarState::init(QUuid sessionId, std::function<void(const QString&)> onError) {
  if (initialized.get() || _initializing) return;
  _initializing = true;
  // Both reads go out together; the state is initialised once both answered.
  struct Reads {
    int left = 2;
    std::optional<bool> collapse, hide;
    QString error;
  };
  auto reads = std::make_shared<Reads>();
  std::weak_ptr<const bool> alive = _alive;
  auto answer = [this, alive, reads, onError](std::optional<bool> Reads::*field,
                                              const bridge::BridgeFuture<std::optional<bool>>& f) {
    try {
      (*reads).*field = f.value();
    } catch (const std::exception& e) {
      if (reads->error.isEmpty()) reads->error = QString::fromUtf8(e.what());
    }
    if (--reads->left > 0 || alive.expired()) return;
    collapse.set(reads->collapse.value_or(false));
    _storedCollapse = collapse.get();
    hide.set(reads->hide.value_or(false));
    _initializing = false;
    initialized.set(true);
    if (!reads->error.isEmpty() && onError) onError(reads->error);
  };
  _core.sessionGetToggleOption(sessionId, kCollapseOption).then([answer](const auto& f) {
    answer(&Reads::collapse, f);
  });
  _core.sessionGetToggleOption(sessionId, kHideOption).then([answer](const auto& f) { answer(&Reads::hide, f); });
}

QCoro::Task<> ToolbarState::switchPin() {
  pin.set(!pin.get());
  const std::string text = nlohmann::json{{"pin", pin.get()}}.dump();
  _core.setLocalUiOption(kPinOption, text);  // not awaited: the pin shows at once
  co_return;
}

QCoro::Task<> ToolbarState::switchHide(QUuid sessionId) {
  _core.sessionToggleOption(sessionId, kHideOption);  // not awaited: the toolbar goes at once
  hide.set(!hide.get());
  co_return;
}

// The toggle is sent only when the stored value differs from the one the
// user now chose: an auto-collapse changes what shows, not what is stored.
void ToolbarState::switchCollapse(QUuid sessionId) {
  const bool next = !collapse.get();
  if (next != _storedCollapse) {
    _core.sessionToggleOption(sessionId, kCollapseOption);
    _storedCollapse = next;
  }
  collapse.set(next);
}

}  // namespace ui

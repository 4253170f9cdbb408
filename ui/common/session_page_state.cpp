#include "common/session_page_state.h"

#include "base/engine.h"
#include "base/native_model.h"
#include "base/option_helpers.h"
#include "common/widgets/blockable_overlay.h"
#include "generated_bridge/option_keys.h"
#include "models/chat_model.h"
#include "models/model.h"

namespace ui::common {

bool BlockableOverlayState::middleBlocked() const { return overlay() && overlay()->middleBlocked(); }

void BlockableOverlayState::setMiddleBlocked(bool blocked) {
  if (auto* o = overlay()) o->setMiddleBlocked(blocked);
}

void BlockableOverlayState::addMiddleBlockedListener(std::function<void(bool)> listener) {
  if (auto* o = overlay()) o->addMiddleBlockedListener([listener](const bool& v) { listener(v); });
}

void BlockableOverlayState::applyFfi(FFI& ffi) {
  if (auto* o = overlay()) o->applyDialogManager(ffi.dialogManager());  // a press on the layer unblocks
  ffi.chatModel->setOverlayState(shared_from_this());
}

WakelockManager& WakelockManager::of(Engine& engine) {
  auto found = engine.registry().tryFind<WakelockManager>("");
  if (!found) found = engine.registry().put("", std::make_shared<WakelockManager>(engine));
  return *found;
}

void WakelockManager::enable(const QString& key) {
  auto& ffi = _engine.platformFFI();
  if (!ffi.isBound()) return;
  const std::string key2(option_keys::local::kKeepAwakeDuringOutgoingSessions);
  const QString value = QString::fromStdString(ffi.ffiBind().mainGetLocalOption(key2));
  if (!option2bool(QString::fromStdString(key2), value)) return;
  _keys.insert(key);
  if (!_held) {
    _held = true;
    tellHost(true);
  }
}

void WakelockManager::disable(const QString& key) {
  _keys.erase(key);
  if (_keys.empty() && _held) {
    _held = false;
    tellHost(false);
  }
}

void WakelockManager::tellHost(bool keepAwake) {
  _engine.invokeHost(kHostChannel, kWakelockMethod, QVariantMap{{"enable", keepAwake}}, {});
}

}  // namespace ui::common

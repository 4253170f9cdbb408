#include "common/page_globals.h"

#include <memory>

#include "base/engine.h"
#include "base/native_model.h"

namespace ui::common {

namespace {
struct PrivacyModeToggleTime {
  int64_t at;
};
}  // namespace

DraggablePositions& draggablePositions(Engine& engine) {
  const QString tag = "draggable_positions";
  auto& registry = engine.registry();
  auto positions = registry.tryFind<DraggablePositions>(tag);
  if (!positions) positions = registry.put(tag, std::make_shared<DraggablePositions>(engine.scheduler()));
  return *positions;
}

int64_t& togglePrivacyModeTime(Engine& engine) {
  const QString tag = "toggle_privacy_mode_time";
  auto& registry = engine.registry();
  auto time = registry.tryFind<PrivacyModeToggleTime>(tag);
  if (!time) time = registry.put(tag, std::make_shared<PrivacyModeToggleTime>(engine.scheduler().nowMs() - 3600 * 1000));
  return time->at;
}

LocalUiOptions localUiOptions(Engine& engine) {
  Engine* e = &engine;
  return LocalUiOptions{
      [e](const QString& key) {
        return e->platformFFI().isBound() ? QString::fromStdString(e->platformFFI().ffiBind().getLocalUiOption(key.toStdString()))
                                          : QString();
      },
      [e](const QString& key, const QString& value) {
        if (e->platformFFI().isBound()) e->platformFFI().ffiBind().setLocalUiOption(key.toStdString(), value.toStdString());
      }};
}

}  // namespace ui::common

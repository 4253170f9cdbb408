/*
 * The engine's registry holds one observable under a fixed tag, made empty on first request, so
 * later callers on that engine share the same object.
 */
#include "models/kb_layout_type.h"

#include "base/engine.h"

namespace ui {

std::shared_ptr<Observable<QString>> kbLayoutType(Engine& engine) {
  auto& registry = engine.registry();
  const QString tag = QStringLiteral("KBLayoutType");
  if (auto found = registry.tryFind<Observable<QString>>(tag)) return found;
  return registry.put(tag, std::make_shared<Observable<QString>>());
}

QString getLocalPlatformForKBLayoutType(const QString&) { return {}; }

}  // namespace ui

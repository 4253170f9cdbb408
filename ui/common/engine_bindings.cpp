#include "common/engine_bindings.h"

#include <memory>

#include "engine.h"
#include "models/native_model.h"

namespace ui::common {

CoreTranslate engineTranslate(Engine& engine) {
  auto locale = std::make_shared<std::optional<std::string>>();
  return [&engine, locale](const QString& key) {
    if (!*locale) *locale = engine.localeName().toStdString();
    return QString::fromStdString(engine.platformFFI().translate(key.toStdString(), **locale));
  };
}

}  // namespace ui::common

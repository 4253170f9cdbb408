#include "base/model_ui.h"

#include "base/engine.h"

namespace ui::common {

ModelUi& modelUiOf(Engine& engine) { return *engine.registry().find<ModelUi>(""); }

}  // namespace ui::common

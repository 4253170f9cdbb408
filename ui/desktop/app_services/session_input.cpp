// What remote-desktop and camera windows load before their first tab: the
// stored positions of their floating items and the input source.
#include "base/engine.h"
#include "base/native_model.h"
#include "base/window_state.h"
#include "common/page_globals.h"
#include "common/window_shell.h"
#include "desktop/app_services/app_services.h"
#include "generated_bridge/kelvoran_impl.h"

namespace ui {

void AppServices::loadDraggablePositions(WindowShell& shell) {
  Engine& engine = shell.engine();
  common::draggablePositions(engine).load(common::localUiOptions(engine));
}

// The input-source cache is fresh before any page is built.
void AppServices::initInputSource(WindowShell& shell) {
  Engine& engine = shell.engine();
  if (!engine.platformFFI().isBound()) return;
  engine.platformFFI().ffiBind().mainInitInputSource();
  if (engine.hasUi()) engine.ui().state().getInputSource(true);
}

}  // namespace ui

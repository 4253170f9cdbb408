// What remote-desktop and camera windows load before their first tab: the
// stored positions of their floating items and the input source.
#include "desktop/app_services/app_services.h"

namespace ui {

void AppServices::loadDraggablePositions(WindowShell& shell) { ShellServices::loadDraggablePositions(shell); }

void AppServices::initInputSource(WindowShell& shell) { ShellServices::initInputSource(shell); }

}  // namespace ui

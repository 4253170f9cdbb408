// Display toggles, privacy-mode entries and the virtual-display menu of the
// Display menu.
#include "desktop/widgets/toolbar_display_menu.h"

namespace ui {

QCoro::Task<std::vector<TToggleMenu>> toolbarDisplayToggle(QString, std::shared_ptr<FFI>) { co_return {}; }
DisplayMenuSection virtualDisplaySection(std::shared_ptr<DisplayMenuContext>) { co_return {}; }
DisplayMenuSection displayTogglesSection(std::shared_ptr<DisplayMenuContext>) { co_return {}; }
DisplayMenuSection privacyModeSection(std::shared_ptr<DisplayMenuContext>) { co_return {}; }

}  // namespace ui

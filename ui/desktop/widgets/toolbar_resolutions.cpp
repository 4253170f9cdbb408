// The Display menu's "Resolution" submenu.
#include "desktop/widgets/toolbar_display_menu.h"

namespace ui {

DisplayMenuSection adjustWindowSection(std::shared_ptr<DisplayMenuContext>) { co_return {}; }
DisplayMenuSection resolutionsSection(std::shared_ptr<DisplayMenuContext>) { co_return {}; }

}  // namespace ui

#include "desktop/widgets/toolbar_display_menu.h"

namespace ui {

std::vector<TRadioMenu<QString>> registerRadioMenuShortcuts(FFI&, std::vector<TRadioMenu<QString>> menus,
                                                            const std::vector<QString>&) {
  return menus;
}
std::vector<TToggleMenu> registerToggleMenuShortcuts(FFI&, std::vector<TToggleMenu> menus, const std::vector<QString>&) {
  return menus;
}
QCoro::Task<std::vector<TRadioMenu<QString>>> toolbarViewStyle(std::shared_ptr<FFI>) { co_return {}; }
void registerToolbarShortcuts(QPointer<QWidget>, const QString&, const std::shared_ptr<FFI>&) {}
DisplayMenuSection viewStyleSection(std::shared_ptr<DisplayMenuContext>) { co_return {}; }

}  // namespace ui

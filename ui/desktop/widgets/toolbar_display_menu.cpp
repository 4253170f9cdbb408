#include "desktop/widgets/toolbar_display_menu.h"

#include "models/model.h"
#include "models/shortcut_model.h"

namespace ui {

namespace {

// A shortcut action that runs fn and is done.
ShortcutModel::Handler shortcutHandler(std::function<void()> fn) {
  return [fn = std::move(fn)]() -> QCoro::Task<> {
    fn();
    co_return;
  };
}

// Unbinds every key a builder may own, then binds each item's key to what
// action(item) gives (unbound for an item without a handler). A closed
// session keeps nothing.
template <typename Item, typename Action>
void registerMenuShortcuts(FFI& ffi, const std::vector<Item>& menus, const std::vector<QString>& allKeys,
                           Action action) {
  ShortcutModel& shortcuts = *ffi.shortcutModel;
  for (const auto& key : allKeys) shortcuts.removeAction(key.toStdString());
  for (const auto& item : menus) {
    if (!item.actionId) continue;
    const std::string key = item.actionId->toStdString();
    if (!item.onChanged)
      shortcuts.removeAction(key);
    else
      shortcuts.registerAction(key, shortcutHandler(action(item)));
  }
}

}  // namespace

std::vector<TRadioMenu<QString>> registerRadioMenuShortcuts(FFI& ffi, std::vector<TRadioMenu<QString>> menus,
                                                            const std::vector<QString>& allKeys) {
  registerMenuShortcuts(ffi, menus, allKeys, [](const TRadioMenu<QString>& item) -> std::function<void()> {
    return [change = item.onChanged, value = item.value] { change(value); };
  });
  return menus;
}

std::vector<TToggleMenu> registerToggleMenuShortcuts(FFI& ffi, std::vector<TToggleMenu> menus,
                                                     const std::vector<QString>& allKeys) {
  registerMenuShortcuts(ffi, menus, allKeys, [](const TToggleMenu& item) -> std::function<void()> {
    return [change = item.onChanged, next = !item.value] { change(next); };
  });
  return menus;
}

QCoro::Task<std::vector<TRadioMenu<QString>>> toolbarViewStyle(std::shared_ptr<FFI>) { co_return {}; }
void registerToolbarShortcuts(QPointer<QWidget>, const QString&, const std::shared_ptr<FFI>&) {}
DisplayMenuSection viewStyleSection(std::shared_ptr<DisplayMenuContext>) { co_return {}; }

}  // namespace ui

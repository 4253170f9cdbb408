// The toolbar's Display menu: how the remote image fits the window (the
// window fitting, view styles and the custom scale), how it is browsed and
// encoded (scroll styles, image quality, codec), the peer's resolution and
// virtual displays, the cursor and display toggles and privacy mode. Each
// section is built afresh from the session's state every time the menu
// opens or a section asks for a rebuild; the item builders are shared with
// the session's keyboard shortcuts, which they register as they run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "common/widgets/toolbar.h"
#include "desktop/widgets/popup_menu.h"

namespace ui {

class Engine;
class FFI;
class ScreenAdjustor;  // desktop/widgets/screen_adjustor.h

// What every section of one opened Display menu reads.
struct DisplayMenuContext {
  Engine* engine = nullptr;
  QString peerId;
  std::shared_ptr<FFI> ffi;
  QPointer<QWidget> page;  // the session page the toolbar is over
  // Made on first use by the menu, kept while its toolbar lives; shared by
  // "Adjust Window" and the resolutions.
  std::shared_ptr<ScreenAdjustor> screenAdjustor;
  // Builds the open menu's entries anew (a section that keeps the menu
  // open after a choice asks for it); nothing once the menu has closed.
  std::function<void()> rebuild;
  // Sets the window's full-screen state (the toolbar's own setter).
  std::function<void(bool)> setFullscreen;
};
using DisplayMenuSection = QCoro::Task<std::vector<MenuEntry>>;

// ---- item builders, shared with the session's shortcuts ----

// Removes every key of allKeys from the session's shortcut actions, then
// binds each item's key to selecting its value (unbound when the item has
// no handler). Returns the items.
std::vector<TRadioMenu<QString>> registerRadioMenuShortcuts(FFI& ffi, std::vector<TRadioMenu<QString>> menus,
                                                            const std::vector<QString>& allKeys);
// The same for check items: a key flips its item.
std::vector<TToggleMenu> registerToggleMenuShortcuts(FFI& ffi, std::vector<TToggleMenu> menus,
                                                     const std::vector<QString>& allKeys);

QCoro::Task<std::vector<TRadioMenu<QString>>> toolbarViewStyle(std::shared_ptr<FFI> ffi);
QCoro::Task<std::vector<TRadioMenu<QString>>> toolbarImageQuality(QString peerId, std::shared_ptr<FFI> ffi);
QCoro::Task<std::vector<TRadioMenu<QString>>> toolbarCodec(std::shared_ptr<FFI> ffi);
QCoro::Task<std::vector<TToggleMenu>> toolbarCursor(QString peerId, std::shared_ptr<FFI> ffi);
QCoro::Task<std::vector<TToggleMenu>> toolbarDisplayToggle(QString peerId, std::shared_ptr<FFI> ffi);

// Installs the refreshers of the toolbar's shortcut groups and runs every
// item builder once, so the actions exist before any menu opens.
void registerToolbarShortcuts(QPointer<QWidget> page, const QString& peerId, const std::shared_ptr<FFI>& ffi);

// ---- the menu's sections, in menu order ----

DisplayMenuSection adjustWindowSection(std::shared_ptr<DisplayMenuContext> ctx);
DisplayMenuSection viewStyleSection(std::shared_ptr<DisplayMenuContext> ctx);
DisplayMenuSection scrollStyleSection(std::shared_ptr<DisplayMenuContext> ctx);
DisplayMenuSection imageQualitySection(std::shared_ptr<DisplayMenuContext> ctx);
DisplayMenuSection codecSection(std::shared_ptr<DisplayMenuContext> ctx);
DisplayMenuSection resolutionsSection(std::shared_ptr<DisplayMenuContext> ctx);  // remote desktop only
DisplayMenuSection virtualDisplaySection(std::shared_ptr<DisplayMenuContext> ctx);  // remote desktop only
DisplayMenuSection cursorSection(std::shared_ptr<DisplayMenuContext> ctx);  // remote desktop only
DisplayMenuSection displayTogglesSection(std::shared_ptr<DisplayMenuContext> ctx);
DisplayMenuSection privacyModeSection(std::shared_ptr<DisplayMenuContext> ctx);  // remote desktop only

// The window fitter of one Display menu.
std::shared_ptr<ScreenAdjustor> makeScreenAdjustor(std::shared_ptr<FFI> ffi, std::function<void()> exitFullscreen);

}  // namespace ui

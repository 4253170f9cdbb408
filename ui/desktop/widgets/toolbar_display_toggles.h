// The lower half of the Display menu beyond the menu's own sections: the
// shortcut ids of the display toggles and the "Virtual display" submenu of
// a Windows peer with a virtual-display driver.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include <QString>

#include "desktop/widgets/popup_menu.h"

namespace ui {

class FFI;

// What the display toggles bind, in menu order; the per-display windows
// and the use of all local displays have none.
inline constexpr std::array<const char*, 6> kDisplayToggleShortcutIds = {
    "toggle_quality_monitor",        "toggle_mute",
    "toggle_enable_file_copy_paste", "toggle_disable_clipboard",
    "toggle_lock_after_session_end", "toggle_true_color"};

// A Windows peer, installed, with either virtual-display driver.
bool showVirtualDisplayMenu(const FFI& ffi);
// The submenu's entries (none when not shown), all disabled while the
// peer's privacy mode is on. The bridge calls are not awaited; onChanged
// runs after each one. Check entries and "Plug out all" close the menu,
// the add and remove buttons leave it open.
std::vector<MenuEntry> getVirtualDisplayMenuChildren(const std::shared_ptr<FFI>& ffi, const QString& peerId,
                                                     std::function<void()> onChanged = {});

}  // namespace ui

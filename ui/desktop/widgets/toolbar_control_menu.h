// The toolbar's Control menu: the session commands (elevation, OS
// password, clipboard keystrokes, new connections of other kinds to the
// peer, the note, Ctrl+Alt+Del, restart, lock, input blocking, switching
// sides, refresh and screenshot), each behind its gate, rebuilt from the
// session's current state every time the menu opens or a shortcut asks;
// the keyboard and mouse toggles the keyboard menu shows; the privacy-mode
// entries of the Display menu; and the consent asked before typing into a
// Linux peer that runs Wayland.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include <QString>
#include <qcoro/qcorotask.h>

#include "common/widgets/toolbar.h"
#include "desktop/widgets/popup_menu.h"

class QWidget;

namespace ui {

class Engine;
class FFI;
class IconSubmenuButton;

// The shortcut actions the Control menu binds, in order; "reset_canvas"
// has no entry here and stays unbound by it.
inline constexpr std::array<const char*, 9> kControlShortcutIds = {
    "send_ctrl_alt_del", "restart_remote", "insert_lock", "toggle_block_input", "switch_sides",
    "refresh", "screenshot", "reset_canvas", "send_clipboard_keystrokes"};
inline constexpr int kScreenshotPendingMs = 30000;

// The Control menu's records. Unbinds every control shortcut id, then
// binds each record's id to its action (nothing once the session is closed).
std::vector<TTextMenu> toolbarControls(const QString& peerId, const std::shared_ptr<FFI>& ffi);
// The records as menu entries: a shortcut bound to a record shows its keys
// after the label.
std::vector<MenuEntry> controlMenuEntries(const QString& peerId, const std::shared_ptr<FFI>& ffi);
// The toolbar's "Control Actions" button.
IconSubmenuButton* makeControlMenu(Engine& engine, const std::shared_ptr<FFI>& ffi, const QString& peerId,
                                   QWidget* parent);

// Asks the peer for a screenshot of the display shown; refused while one
// is pending and while all displays are shown together.
void takeScreenshot(FFI& ffi);

// The OS password entry: types the stored password, else asks for it; the
// edit icon always asks (and the entry then does nothing once).
void handleOsPasswordAction(FFI& ffi);
void handleOsPasswordEditIcon(FFI& ffi);

// The keyboard and mouse toggles, their shortcut ids bound to the opposite
// of the value shown (unbound while a toggle is disabled).
std::vector<TToggleMenu> toolbarKeyboardToggles(const std::shared_ptr<FFI>& ffi);
// privacyState: the key of the peer's active privacy-mode implementation,
// empty while privacy mode is off.
std::vector<TToggleMenu> toolbarPrivacyMode(const QString& privacyState, const std::shared_ptr<FFI>& ffi);
// A toggle here records its time in the window's togglePrivacyModeTime
// (common/page_globals.h), which the pages read.

// The consent before typing into a Wayland peer, per engine.
bool isWaylandKeyboardPromptSuppressedForConnection(Engine& engine, const QString& sessionId);
void setWaylandKeyboardPromptSuppressedForConnection(Engine& engine, const QString& sessionId);
void clearWaylandKeyboardPromptSuppressedForConnection(Engine& engine, const QString& sessionId);
bool shouldShowWaylandKeyboardPrompt(Engine& engine, bool allowed, const QString& sessionId, bool peerIsWayland);
// Opens the consent dialog; OK runs the action once, remembers the peer's
// choice when asked to, and stops asking in this session.
using ConsentAction = std::function<QCoro::Task<bool>()>;  // false: failed, the dialog stays
void showWaylandKeyboardInputWarningDialog(FFI& ffi, ConsentAction action);
// Forgets the stored choice and the session's consent; toasts the outcome.
QCoro::Task<> resetWaylandKeyboardChoice(std::shared_ptr<FFI> ffi);
// Types the local clipboard's text on the peer, after the consent when due.
void sendClipboardKeystrokesChecked(FFI& ffi);

}  // namespace ui

// Keyboard shortcuts of remote sessions: the fixed table of action ids, the
// stored configuration (the local option "keyboard-shortcuts") with its
// reading, platform filter and display, and ShortcutModel, the session's
// registry of action handlers that both roads of a shortcut end in (the
// core's "shortcut_triggered" event and the input model's local matcher).
// Runs on the session window's UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <QString>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

namespace ui {

class DesktopTabController;
class Engine;
class FFI;
class ToolbarState;
struct KeyEventRecord;

using ShortcutJson = nlohmann::ordered_json;

// One row of the action table: its group, its subgroup ("" for an entry
// of the group itself), the action id and the label's translation key.
struct KeyboardShortcutAction {
  std::string_view group, subgroup, id, label;
};

// Table order is display order: consecutive rows of one subgroup form it.
inline constexpr KeyboardShortcutAction kKeyboardShortcutActionGroups[] = {
    {"Monitor", "", "switch_display_next", "Switch to next display"},
    {"Monitor", "", "switch_display_prev", "Switch to previous display"},
    {"Monitor", "", "switch_display_all", "All monitors"},
    {"Control Actions", "", "send_clipboard_keystrokes", "Send clipboard keystrokes"},
    {"Control Actions", "", "reset_canvas", "Reset canvas"},
    {"Control Actions", "", "send_ctrl_alt_del", "Insert Ctrl + Alt + Del"},
    {"Control Actions", "", "restart_remote", "Restart remote device"},
    {"Control Actions", "", "insert_lock", "Insert Lock"},
    {"Control Actions", "", "toggle_block_input", "Block user input"},
    {"Control Actions", "", "switch_sides", "Switch Sides"},
    {"Control Actions", "", "refresh", "Refresh"},
    {"Control Actions", "", "toggle_recording", "Toggle session recording"},
    {"Control Actions", "", "screenshot", "Take screenshot"},
    {"Display", "View Mode", "view_mode_original", "Scale original"},
    {"Display", "View Mode", "view_mode_adaptive", "Scale adaptive"},
    {"Display", "View Mode", "view_mode_custom", "Scale custom"},
    {"Display", "Image Quality", "image_quality_best", "Good image quality"},
    {"Display", "Image Quality", "image_quality_balanced", "Balanced"},
    {"Display", "Image Quality", "image_quality_low", "Optimize reaction time"},
    {"Display", "Codec", "codec_auto", "Auto"},
    {"Display", "Codec", "codec_vp8", "VP8"},
    {"Display", "Codec", "codec_vp9", "VP9"},
    {"Display", "Codec", "codec_av1", "AV1"},
    {"Display", "Codec", "codec_h264", "H264"},
    {"Display", "Codec", "codec_h265", "H265"},
    {"Display", "Virtual display", "plug_out_all_virtual_displays", "Plug out all"},
    {"Display", "", "toggle_show_remote_cursor", "Show remote cursor"},
    {"Display", "", "toggle_follow_remote_cursor", "Follow remote cursor"},
    {"Display", "", "toggle_follow_remote_window", "Follow remote window focus"},
    {"Display", "", "toggle_zoom_cursor", "Zoom cursor"},
    {"Display", "", "toggle_quality_monitor", "Show quality monitor"},
    {"Display", "", "toggle_mute", "Mute"},
    {"Display", "", "toggle_enable_file_copy_paste", "Enable file copy and paste"},
    {"Display", "", "toggle_disable_clipboard", "Disable clipboard"},
    {"Display", "", "toggle_lock_after_session_end", "Lock after session end"},
    {"Display", "", "toggle_true_color", "True color (4:4:4)"},
    {"Display", "Privacy mode", "privacy_mode_1", "privacy_mode_impl_mag_tip"},
    {"Display", "Privacy mode", "privacy_mode_2", "privacy_mode_impl_virtual_display_tip"},
    {"Keyboard", "Keyboard mode", "keyboard_mode_legacy", "Legacy mode"},
    {"Keyboard", "Keyboard mode", "keyboard_mode_map", "Map mode"},
    {"Keyboard", "Keyboard mode", "keyboard_mode_translate", "Translate mode"},
    {"Keyboard", "", "toggle_view_only", "View Mode"},
    {"Keyboard", "", "toggle_show_my_cursor", "Show my cursor"},
    {"Keyboard", "", "toggle_swap_ctrl_cmd", "Swap control-command key"},
    {"Keyboard", "", "toggle_relative_mouse_mode", "Relative mouse mode"},
    {"Keyboard", "", "toggle_reverse_mouse_wheel", "Reverse mouse wheel"},
    {"Keyboard", "", "toggle_swap_left_right_mouse", "swap-left-right-mouse"},
    {"Chat", "", "toggle_chat", "Text chat"},
    {"Chat", "", "toggle_voice_call", "Voice call"},
    {"Other", "", "pin_toolbar", "Pin Toolbar"},
    {"Other", "", "toggle_fullscreen", "Toggle fullscreen"},
    {"Other", "", "toggle_toolbar", "Toggle toolbar"},
    {"Other", "", "close_tab", "Close tab"},
    {"Other", "", "switch_tab_next", "Switch to next tab"},
    {"Other", "", "switch_tab_prev", "Switch to previous tab"},
};

// The table as the settings page walks it: groups of entries and subgroups.
struct KeyboardShortcutActionEntry {
  std::string_view id, label;
  bool operator==(const KeyboardShortcutActionEntry&) const = default;
};
struct KeyboardShortcutActionSubgroup {
  std::string_view title;
  std::vector<KeyboardShortcutActionEntry> entries;
};
using KeyboardShortcutActionGroupChild = std::variant<KeyboardShortcutActionEntry, KeyboardShortcutActionSubgroup>;
struct KeyboardShortcutActionGroup {
  std::string_view title;
  std::vector<KeyboardShortcutActionGroupChild> children;
};

std::vector<KeyboardShortcutActionGroup> keyboardShortcutActionGroups();
// Every entry in table order, a subgroup's entries in its place.
std::vector<KeyboardShortcutActionEntry> allActionEntries(const std::vector<KeyboardShortcutActionGroup>& groups);
// The row of an action id; nullptr for an id outside the table.
const KeyboardShortcutAction* findShortcutAction(std::string_view id);

// What the running build supports; fixed for each build.
struct ShortcutPlatformCapabilities {
  bool isDesktop = true;
  bool isMacos = true;
  std::set<std::string> unsupportedActionIds;
};

// Modifier names in their canonical order; "primary" is Command.
inline constexpr std::string_view kShortcutModifierNames[] = {"primary", "ctrl", "alt", "shift"};

// The valid bindings of a value, in order; not an array gives none.
std::vector<ShortcutJson> shortcutBindingMapsFrom(const ShortcutJson& value);
std::vector<std::string> canonicalShortcutModsForSave(const std::set<std::string>& mods);
// The modifier texts of a binding's "mods" (none when it is not an array).
std::set<std::string> shortcutBindingMods(const ShortcutJson& binding);
// The key name of a physical key (HID usage page 7 only); none for keys
// that can be neither bound nor matched.
std::optional<std::string> physicalKeyName(uint32_t physicalKey);
std::optional<std::string> shortcutKeyNameForEvent(const KeyEventRecord& keyDown);
std::vector<KeyboardShortcutActionGroup> filterKeyboardShortcutActionGroupsForPlatform(
    const ShortcutPlatformCapabilities& capabilities);
std::vector<ShortcutJson> filterDefaultBindingsForPlatform(const ShortcutJson& bindings,
                                                           const ShortcutPlatformCapabilities& capabilities);
bool shouldSeedDefaultShortcutBindings(const ShortcutJson& config);
// The core's default bindings (its JSON array text) filtered for the
// platform; none when the text is not an array, so that a caller keeps
// what the user has instead of storing an empty list.
std::optional<std::vector<ShortcutJson>> defaultShortcutBindingsFrom(const std::string& text);

struct ShortcutConfig {
  bool enabled = false;
  bool passThrough = false;
  std::vector<ShortcutJson> bindings;

  static ShortcutConfig parse(std::string_view text);
  ShortcutConfig forPlatform(const ShortcutPlatformCapabilities& capabilities) const;
  // The first binding of key name and held modifiers (canonical order);
  // a binding without modifiers never matches.
  std::optional<std::string> match(std::string_view keyName, const std::vector<std::string>& pressed) const;
};

// Texts of bindings as the user reads them: Cmd+Shift+F.
class ShortcutDisplay {
 public:
  static std::optional<std::string> formatFor(Engine& engine, std::string_view actionId, bool requireEnabled = true);
  // The same on an already decoded option (none when it is no object).
  static std::optional<std::string> formatIn(const std::optional<ShortcutJson>& config, std::string_view actionId,
                                             bool requireEnabled = true);
  static std::string keyDisplay(std::string_view keyName);
  static std::string modifierLabel(std::string_view modifierName);
  // The labels of the modifiers present in canonical order, then the key.
  static std::string combo(const std::set<std::string>& mods, const std::optional<std::string>& keyName);
};

// One per session, created empty by its FFI. Handlers and refreshers are
// taken only while the session is open.
class ShortcutModel {
 public:
  using Handler = std::function<QCoro::Task<>()>;
  using Refresher = std::function<QCoro::Task<>()>;

  explicit ShortcutModel(std::weak_ptr<FFI> parent) : _parent(std::move(parent)) {}

  void registerAction(const std::string& actionId, Handler handler);
  void registerRefresher(const std::vector<std::string>& actionIds, Refresher refresher);
  // The toolbar's direct writes into the action map.
  void setAction(const QString& id, std::function<void()> fn);
  void removeAction(const std::string& actionId) { _actions.erase(actionId); }
  bool hasAction(const std::string& actionId) const { return _actions.contains(actionId); }
  void clear();
  size_t size() const { return _actions.size(); }
  // Runs the action: gated by the built-in "hide-toolbar-..." options,
  // after its refresher when one is registered.
  QCoro::Task<> onTriggered(QString actionId);

  // Shared by every session of the window.
  static ShortcutConfig config(Engine& engine, bool active = false);
  static bool isEnabled(Engine& engine) { return config(engine).enabled; }
  static bool isPassThrough(Engine& engine) { return config(engine).passThrough; }
  static QCoro::Task<> setEnabled(Engine& engine, bool value);
  static QCoro::Task<> setPassThrough(Engine& engine, bool value);
  static ShortcutPlatformCapabilities currentPlatformCapabilities();
  // The built-in option that hides an action with its toolbar menu; "" for none.
  static std::string_view builtinGateOf(std::string_view actionId);

 private:
  bool sessionOpen() const;
  std::weak_ptr<FFI> _parent;
  std::map<std::string, Handler> _actions;
  std::map<std::string, std::shared_ptr<const Refresher>> _refreshers;
};

// The option as an editable object: {} when empty or not a JSON object.
ShortcutJson readShortcutOptionObject(const std::string& text);
// Stores the option, then has the core reload its bindings.
QCoro::Task<> writeShortcutOption(Engine& engine, ShortcutJson config);

// The handlers of the session's own shortcut actions (display and tab
// switching, full screen, recording, toolbar, chat, voice call, view-only,
// keyboard modes, virtual displays, privacy modes, wheel, relative mouse).
// Installed once after the remote page's first frame; tabs and toolbar may
// be absent, and their actions are then not registered.
void registerSessionShortcutActions(const std::shared_ptr<FFI>& ffi, DesktopTabController* tabController = nullptr,
                                    ToolbarState* toolbarState = nullptr);
// The keyboard-layout question at a session's start, over the session's
// dialogs: only for a local platform that needs it (none on a Mac) and
// while no layout type is stored.
QCoro::Task<> showKBLayoutTypeChooserIfNeeded(QString peerPlatform, std::shared_ptr<FFI> ffi);

}  // namespace ui

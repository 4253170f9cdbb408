/*
 * Plays a running core and its remote peer from one mutex-guarded Live record. answer() gives the
 * immediate reply to a call, and afterReply() then posts the session events that follow from it,
 * such as a changed display size, a recording state or a triggered shortcut. Both do nothing while
 * the settings are off, which is the state at start and after forget(). Shortcut matching runs
 * from keyEvent() through the stored local option into boundAction(). The setters at the end fill
 * the shared record from outside and take effect whether or not the settings are on.
 */
#include "live.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/identity.h"
#include "config/paths.h"
#include "config/random.h"
#include "core_areas.h"
#include "frames.h"
#include "generated_bridge/option_keys.h"
#include "option_stores.h"
#include "sessions.h"

namespace stand_in::core {

namespace {

namespace keys = ui::option_keys;
using Json = nlohmann::ordered_json;

// forget() restores these members one by one, so a new member or a changed default has to be
// repeated there.
struct Live {
  std::mutex mutex;
  LiveSettings settings;
  std::string platform = "Linux";
  bool english = false;
  std::string password;                            // the current one-time password
  std::string inputSource = "Input source 2";      // keys come from the UI
  std::map<std::string, std::set<int>> modifiers;  // held modifier usages by session
  std::set<std::string> recording;                 // sessions being recorded
  std::function<bool(int32_t, int32_t)> moveCursor;
  std::map<std::string, int32_t> screenshots;      // the display of a session's screenshot, until handled
};

Live& live() {
  static auto* l = new Live();  // never destroyed: core threads outlive main
  return *l;
}

// A missing argument and one of another type both read as the empty text, so callers need no type
// check.
std::string text(const Args& args, const char* name) {
  auto it = args.find(name);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Key names by HID usage (page 7, low 16 bits), as the shortcut settings write them.
std::string keyName(int usage) {
  // Letters run from 0x04 to 0x1d: 0x04 gives "a" and 0x1d, 25 further on, gives "z".
  if (usage >= 0x04 && usage <= 0x1d) return std::string(1, static_cast<char>('a' + usage - 0x04));
  // 0x1e less 0x1d is 1, so the range yields "digit1" to "digit9". Zero follows nine in the usage
  // table and is therefore in the map below.
  if (usage >= 0x1e && usage <= 0x26) return "digit" + std::to_string(usage - 0x1d);
  // 0x3a gives "f1" and 0x45 gives "f12".
  if (usage >= 0x3a && usage <= 0x45) return "f" + std::to_string(usage - 0x39);
  static const std::map<int, std::string_view> named = {
      {0x27, "digit0"},   {0x28, "enter"},    {0x58, "enter"}, {0x2a, "backspace"},  {0x2b, "tab"},
      {0x2c, "space"},    {0x49, "insert"},   {0x4a, "home"},  {0x4b, "page_up"},    {0x4c, "delete"},
      {0x4d, "end"},      {0x4e, "page_down"}, {0x4f, "arrow_right"}, {0x50, "arrow_left"},
      {0x51, "arrow_down"}, {0x52, "arrow_up"}};
  // The empty name stands for a key that no binding can use; boundAction() gives up on it.
  auto it = named.find(usage);
  return it == named.end() ? std::string() : std::string(it->second);
}

// The eight usages are the four left modifiers followed by the four right ones, an order
// keyEvent() relies on.
bool isModifier(int usage) { return usage >= 0xe0 && usage <= 0xe7; }

// The peer's "switch_display" for one of its displays: where it is, its
// size and the resolutions it offers.
Json switchDisplayEvent(int32_t display, const PeerDisplay& now) {
  // Its own size among them, as a display offers the size it was made for.
  Json resolutions = Json::array();
  // Drops repeated sizes while keeping the order. If the original and the current size are both
  // 1920x1080, the list is 1920x1080, 1280x720, 1600x900.
  std::set<std::pair<int32_t, int32_t>> listed;
  for (const auto& size : {std::pair{now.shownOriginalWidth(), now.shownOriginalHeight()}, std::pair{now.width, now.height},
                           std::pair{1280, 720}, std::pair{1600, 900}, std::pair{1920, 1080}})
    if (listed.insert(size).second) resolutions.push_back({{"width", size.first}, {"height", size.second}});
  // Numbers travel as decimal strings, and "resolutions" is itself a JSON text inside a string, so
  // the receiver has to parse it a second time.
  return Json{{"name", "switch_display"},
              {"display", std::to_string(display)},
              {"x", std::to_string(now.x)},
              {"y", std::to_string(now.y)},
              {"width", std::to_string(now.width)},
              {"height", std::to_string(now.height)},
              {"cursor_embedded", "0"},
              {"original_width", std::to_string(now.shownOriginalWidth())},
              {"original_height", std::to_string(now.shownOriginalHeight())},
              {"resolutions", Json{{"resolutions", resolutions}}.dump()}};
}

// The peer answers a resolution change by changing its display's size.
void changeResolution(const Args& args) {
  const std::string session = text(args, "sessionId");
  const int32_t display = args.value("display", 0);
  const int32_t width = args.value("width", 0), height = args.value("height", 0);
  auto displays = peerDisplays();
  // A display index outside the list or a size that is not positive is dropped without an event.
  if (display < 0 || display >= static_cast<int32_t>(displays.size()) || width <= 0 || height <= 0) return;
  auto& d = displays[static_cast<size_t>(display)];
  // The display's own size stays its original one through later changes.
  d.originalWidth = d.shownOriginalWidth();
  d.originalHeight = d.shownOriginalHeight();
  d.width = width;
  d.height = height;
  // The displays stand side by side: the ones to the right move with it.
  for (size_t i = 1; i < displays.size(); ++i) displays[i].x = displays[i - 1].x + displays[i - 1].width;
  // The whole list is stored because the x positions of the other displays may have changed too.
  // With two displays 1920 wide, the first at x 0, narrowing the first to 1280 moves the second
  // from x 1920 to 1280. An event goes out for the resized display alone.
  setPeerDisplays(displays);
  postSessionItem(session, eventItem(switchDisplayEvent(display, displays[static_cast<size_t>(display)]).dump()));
  resizeAutoPattern(session, display, width, height);
}

// The peer switches a session to the displays it asked for and tells it
// about each of them.
void switchDisplays(const Args& args) {
  // Keeps no record of the selection; it reports the displays as they are now, one event for each
  // valid index in the order asked for.
  const std::string session = text(args, "sessionId");
  const auto displays = peerDisplays();
  if (!args.contains("value") || !args["value"].is_array()) return;
  for (const auto& d : args["value"]) {
    // An entry that is no integer, or whose index is outside the list, is skipped without stopping
    // the others.
    if (!d.is_number_integer()) continue;
    const auto index = d.get<int32_t>();
    if (index >= 0 && index < static_cast<int32_t>(displays.size()))
      postSessionItem(session, eventItem(switchDisplayEvent(index, displays[static_cast<size_t>(index)]).dump()));
  }
}

// A key the UI hands over: a bound combination fires its action in the UI.
void keyEvent(const Args& args) {
  const std::string session = text(args, "sessionId");
  // The upper bits carry the usage page: 0x00070004 becomes 0x0004, the key "a".
  const int usage = args.value("usbHid", 0) & 0xffff;
  const bool down = args.value("downOrUp", false);
  bool primary = false, ctrl = false, alt = false, shift = false;
  {
    std::lock_guard lock(live().mutex);
    // Held keys are kept by session, so a modifier pressed in one session does not count for a
    // shortcut in another.
    auto& held = live().modifiers[session];
    // A modifier key updates the held set and ends here; it cannot trigger an action by itself.
    if (isModifier(usage)) {
      if (down) held.insert(usage);
      else held.erase(usage);
      return;
    }
    for (int m : held) {
      // Left and right keys fold together: 0xe2 and 0xe6 are 2 and 6 past 0xe0, and both leave 2,
      // Alt.
      const int side = (m - 0xe0) % 4;  // 0 Control, 1 Shift, 2 Alt, 3 Command
      ctrl |= side == 0;
      shift |= side == 1;
      alt |= side == 2;
      primary |= side == 3;
    }
  }
  // A shortcut fires on the press; the release of the same key is ignored.
  if (!down) return;
  // An unset option becomes the empty text, which boundAction() cannot parse, so nothing fires.
  // The default bindings are not consulted here.
  const auto shortcuts = storedOption(Store::Local, std::string(keys::local::kKeyboardShortcuts)).value_or("");
  const std::string action = boundAction(shortcuts, usage, primary, ctrl, alt, shift);
  if (action.empty()) return;
  postSessionItem(session, eventItem(Json{{"name", "shortcut_triggered"}, {"action", action}}.dump()));
}

std::optional<Msg> answer(const std::string& call, const Args& args) {
  auto& l = live();
  // A unique_lock, because some branches release it early, before they call out or write a file.
  std::unique_lock lock(l.mutex);
  // While off, each call is declined with nullopt, also those whose state is already filled in.
  if (!l.settings.on) return std::nullopt;
  if (call == "main_get_connect_status")
    return str(l.settings.offline ? R"({"status_num":-1,"video_conn_count":0})" : R"({"status_num":1,"video_conn_count":0})");
  if (call == "main_get_temporary_password") {
    // Made on the first request and then kept, so repeated requests show the same password until
    // an update or a reset.
    if (l.password.empty()) l.password = newTemporaryPassword();
    return str(l.password);
  }
  if (call == "main_update_temporary_password") {
    l.password = newTemporaryPassword();
    return null();
  }
  if (call == "main_get_input_source") return str(l.inputSource);
  if (call == "main_set_input_source") {
    l.inputSource = text(args, "value");
    return null();
  }
  if (call == "main_supported_input_source") return str(R"([["Input source 2","Input source 2"]])");
  if (call == "main_get_default_keyboard_shortcuts") return str(defaultKeyboardShortcuts());
  if (call == "main_set_cursor_position") {
    // The function is copied under the lock, so it stays valid after the unlock even if
    // setCursorMover() replaces it meanwhile.
    const auto move = l.moveCursor;
    lock.unlock();  // the host moves the pointer on its own thread, the caller's
    // Without a mover the condition stops at the empty function and the answer is false.
    return boolean(move && move(args.value("x", 0), args.value("y", 0)));
  }
  if (call == "session_get_is_recording") return boolean(l.recording.contains(text(args, "sessionId")));
  // The peer takes screenshots of its screen; saving one writes its picture.
  if (call == "session_get_common_sync" && text(args, "key") == "is_screenshot_supported") return str("true");
  if (call == "session_handle_screenshot") {
    const std::string action = text(args, "action");
    // A screenshot can be handled once: the entry is erased below, and a second call gets the
    // message that none was taken.
    const auto shot = l.screenshots.find(text(args, "sessionId"));
    if (shot == l.screenshots.end()) return str("No screenshot was taken");
    // Read before the erase, which invalidates the iterator.
    const int32_t display = shot->second;
    l.screenshots.erase(shot);
    lock.unlock();
    // The action "0:/tmp/a.png" writes to "/tmp/a.png". "1" asks for the clipboard and gets an
    // error text; any other action just discards the screenshot, and the empty text reports
    // success.
    if (action.starts_with("0:")) return str(writePatternPng(action.substr(2), display));
    if (action == "1") return str("The stand-in peer cannot copy a screenshot to the clipboard");
    return str("");
  }
  lock.unlock();
  if (call == "main_get_my_id") return str(zqp_common::config::Config::get_id());
  return std::nullopt;
}

// What the peer sends back once a call was answered.
void afterReply(const std::string& call, const Args& args) {
  {
    // The lock covers just this check. The branches below lock the same mutex again, and a
    // std::mutex must not be locked twice by one thread.
    std::lock_guard lock(live().mutex);
    if (!live().settings.on) return;
  }
  const std::string session = text(args, "sessionId");
  if (call == "session_handle_ui_key_event") {
    keyEvent(args);
  } else if (call == "session_change_resolution") {
    changeResolution(args);
  } else if (call == "session_switch_display") {
    switchDisplays(args);
  } else if (call == "session_take_screenshot") {
    // Of the display asked for; all displays give the first one's.
    const auto display = args.value("display", uint64_t{0});
    const size_t count = peerDisplays().size();
    {
      std::lock_guard lock(live().mutex);
      // With two displays, 0 and 1 are stored as they are and 2 or more becomes 0. The entry is in
      // place before the event is posted, so a UI that reacts at once finds it.
      live().screenshots[session] = display < count ? static_cast<int32_t>(display) : 0;
    }
    postSessionItem(session, eventItem(R"({"name":"screenshot","msg":""})"));
  } else if (call == "session_record_screen") {
    const bool start = args.value("start", false);
    {
      // The set changes before "record_status" goes out, so a query made on that event already
      // sees the new state.
      std::lock_guard lock(live().mutex);
      if (start) live().recording.insert(session);
      else live().recording.erase(session);
    }
    postSessionItem(session, eventItem(Json{{"name", "record_status"}, {"start", start ? "true" : "false"}}.dump()));
  } else if (call == "session_request_voice_call") {
    // No one has to accept the call, so the started event follows the waiting one directly.
    postSessionItem(session, eventItem(R"({"name":"on_voice_call_waiting"})"));
    postSessionItem(session, eventItem(R"({"name":"on_voice_call_started"})"));
  } else if (call == "session_close_voice_call") {
    postSessionItem(session, eventItem(R"({"name":"on_voice_call_closed","reason":""})"));
  } else if (call == "main_change_id") {
    const std::string id = text(args, "newId");
    // An empty or missing ID leaves the configured one unchanged.
    if (!id.empty()) zqp_common::config::Config::set_id(id);
  } else if (call == "session_close") {
    // Drops what the session left behind; otherwise held modifiers and a pending screenshot would
    // stay in the maps.
    std::lock_guard lock(live().mutex);
    live().modifiers.erase(session);
    live().recording.erase(session);
    live().screenshots.erase(session);
  }
}

// Clearing the settings also turns the area off, so the host has to call setLiveSettings() again
// after a reset.
void forget() {
  auto& l = live();
  std::lock_guard lock(l.mutex);
  l.settings = {};
  l.platform = "Linux";
  l.english = false;
  l.password.clear();
  l.inputSource = "Input source 2";
  l.modifiers.clear();
  l.recording.clear();
  l.moveCursor = nullptr;
  l.screenshots.clear();
}

}  // namespace

const Area kLiveArea{.answer = answer, .afterReply = afterReply, .reset = forget};

void setCursorMover(std::function<bool(int32_t x, int32_t y)> move) {
  std::lock_guard lock(live().mutex);
  live().moveCursor = std::move(move);
}

void setLiveSettings(LiveSettings settings) {
  std::lock_guard lock(live().mutex);
  live().settings = settings;
}

LiveSettings liveSettings() {
  std::lock_guard lock(live().mutex);
  return live().settings;
}

void usePreferencesFolder() {
  const auto folder = zqp_common::config::config_path("stand_in_peers");
  // With no folder the peers' memory stays off and the options live in memory alone.
  if (!folder.empty()) enablePeerMemory(folder);
}

void useSessionDefaults() {
  namespace d = keys::user_default;
  const std::pair<std::string_view, std::string_view> defaults[] = {
      {d::kViewStyle, "adaptive"}, {d::kScrollStyle, "scrollauto"}, {d::kImageQuality, "balanced"},
      {d::kCodecPreference, "auto"}};
  // A value already stored wins. setStoredOption() does not mark an option as kept, so these
  // defaults are not written to the settings file.
  for (const auto& [key, value] : defaults)
    if (!storedOption(Store::UserDefault, std::string(key)))
      setStoredOption(Store::UserDefault, std::string(key), std::string(value));
}

bool isPeerPlatform(const std::string& name) {
  return name == "Linux" || name == "Mac OS" || name == "Windows" || name == "Android";
}

void setPeerPlatform(std::string platform) {
  std::lock_guard lock(live().mutex);
  live().platform = std::move(platform);
}

std::string peerPlatform() {
  std::lock_guard lock(live().mutex);
  return live().platform;
}

void setEnglishTexts(bool on) {
  std::lock_guard lock(live().mutex);
  live().english = on;
}

bool englishTextsOn() {
  // The environment is read once, at the first call, so a later change to it has no effect. The
  // value "1" turns the texts on for the whole run, and neither setEnglishTexts(false) nor a reset
  // undoes that.
  static const bool fromEnvironment = [] {
    const char* v = std::getenv("QEXA_ENGLISH_TEXTS");
    return v != nullptr && std::string_view(v) == "1";
  }();
  std::lock_guard lock(live().mutex);
  return fromEnvironment || live().english;
}

// Each key here has to be a name keyName() can produce and each modifier one of the four
// boundAction() knows, or the binding can never match. The result is the bare list; boundAction()
// expects it as "bindings" inside an object that also has "enabled".
std::string defaultKeyboardShortcuts() {
  struct Binding {
    const char* action;
    std::vector<const char*> mods;
    const char* key;
  };
  // Command and Option with a key: combinations a Mac leaves to the application.
  static const Binding defaults[] = {
      {"switch_display_next", {"primary", "alt"}, "arrow_right"},
      {"switch_display_prev", {"primary", "alt"}, "arrow_left"},
      {"switch_display_all", {"primary", "alt"}, "a"},
      {"send_ctrl_alt_del", {"primary", "alt"}, "delete"},
      {"insert_lock", {"primary", "alt"}, "l"},
      {"refresh", {"primary", "alt"}, "r"},
      {"toggle_recording", {"primary", "alt"}, "v"},
      {"screenshot", {"primary", "alt"}, "s"},
      {"view_mode_original", {"primary", "alt"}, "digit1"},
      {"view_mode_adaptive", {"primary", "alt"}, "digit2"},
      {"toggle_quality_monitor", {"primary", "alt"}, "q"},
      {"toggle_mute", {"primary", "alt"}, "m"},
      {"toggle_view_only", {"primary", "alt"}, "o"},
      {"toggle_relative_mouse_mode", {"primary", "alt"}, "g"},
      {"toggle_chat", {"primary", "alt"}, "c"},
      {"toggle_voice_call", {"primary", "alt"}, "k"},
      {"pin_toolbar", {"primary", "alt"}, "p"},
      {"toggle_fullscreen", {"primary", "shift"}, "f"},
      {"toggle_toolbar", {"primary", "alt"}, "t"},
      {"close_tab", {"primary", "alt"}, "w"},
      {"switch_tab_next", {"primary", "alt"}, "page_down"},
      {"switch_tab_prev", {"primary", "alt"}, "page_up"},
  };
  Json list = Json::array();
  for (const auto& b : defaults) list.push_back({{"action", b.action}, {"mods", b.mods}, {"key", b.key}});
  return list.dump();
}

// The held modifiers must equal those of the binding exactly. Command, Option and "s" find
// "screenshot" in the default bindings; with Shift held as well nothing matches.
std::string boundAction(const std::string& shortcutsJson, int usbHid, bool primary, bool ctrl, bool alt, bool shift) {
  const std::string key = keyName(usbHid & 0xffff);
  if (key.empty()) return "";
  // Parsing without exceptions turns bad text into a discarded value, which is no object and so
  // ends in the empty answer.
  const auto config = Json::parse(shortcutsJson, nullptr, false);
  // "enabled" has to be the literal true, so a missing one counts as off, while a missing
  // "pass_through" does not get in the way.
  if (!config.is_object() || config.value("enabled", Json()) != true || config.value("pass_through", Json()) == true)
    return "";
  const auto bindings = config.value("bindings", Json::array());
  if (!bindings.is_array()) return "";
  const std::array<std::pair<const char*, bool>, 4> held = {
      {{"primary", primary}, {"ctrl", ctrl}, {"alt", alt}, {"shift", shift}}};
  // The first match in list order wins. Malformed entries are passed over and do not spoil the
  // rest.
  for (const auto& b : bindings) {
    if (!b.is_object() || !b.contains("action") || !b["action"].is_string() || b.value("key", Json()) != key) continue;
    // A set, so a modifier listed twice counts once in the size comparison below.
    std::set<std::string> mods;
    if (b.contains("mods") && b["mods"].is_array())
      for (const auto& m : b["mods"])
        if (m.is_string()) mods.insert(m.get<std::string>());
    if (mods.empty()) continue;  // a binding without modifiers never matches
    bool same = true;
    for (const auto& [name, down] : held) same = same && mods.contains(name) == down;
    // The size comparison catches modifier names outside the four. A binding with "primary" and
    // "fn" passes the loop when just Command is held, but 2 is not 1, so it is rejected.
    if (same && mods.size() == static_cast<size_t>(primary + ctrl + alt + shift))
      return b["action"].get<std::string>();
  }
  return "";
}

std::string newTemporaryPassword() {
  const auto length = storedOption(Store::Global, std::string(keys::global::kTemporaryPasswordLength)).value_or("");
  // An unset option or a length other than "8" and "10" gives 6 characters.
  const size_t n = length == "10" ? 10 : length == "8" ? 8 : 6;
  const bool numeric =
      storedOption(Store::Global, std::string(keys::global::kAllowNumericOneTimePassword)).value_or("") == "Y";
  return zqp_common::config::random_chars(n, numeric ? zqp_common::config::NUMERIC_CHARS
                                                     : zqp_common::config::PASSWORD_CHARS);
}

}  // namespace stand_in::core

#include "models/shortcut_model.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "base/engine.h"
#include "base/native_model.h"
#include "generated_bridge/kelvoran_impl.h"
#include "generated_bridge/option_keys.h"
#include "models/input_model.h"
#include "models/model.h"

namespace ui {

namespace {

constexpr std::string_view kOptionKey = option_keys::local::kKeyboardShortcuts;
QString cacheTag() { return QStringLiteral("keyboard-shortcuts"); }

bridge::KelvoranImpl& bridgeOf(Engine& engine) { return engine.platformFFI().ffiBind(); }

// The window's parsed option and display cache, both keyed by the text.
struct ShortcutOptionCache {
  std::optional<std::string> parsedText;
  ShortcutConfig full, active;
  std::optional<std::string> displayText;
  std::optional<ShortcutJson> displayObject;
};

ShortcutOptionCache& cacheOf(Engine& engine) {
  auto& registry = engine.registry();
  auto cache = registry.tryFind<ShortcutOptionCache>(cacheTag());
  if (!cache) cache = registry.put(cacheTag(), std::make_shared<ShortcutOptionCache>());
  return *cache;
}

std::string readOption(Engine& engine) {
  try {
    return bridgeOf(engine).mainGetLocalOption(std::string(kOptionKey));
  } catch (const std::exception& e) {
    engine.log(fmt::format("keyboard shortcuts: option not read: {}", e.what()));
    return {};
  }
}

std::optional<ShortcutJson> decodeObject(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto value = ShortcutJson::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

bool isTrue(const ShortcutJson& object, const char* member) {
  auto it = object.find(member);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

bool isModifierName(const ShortcutJson& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return std::find(std::begin(kShortcutModifierNames), std::end(kShortcutModifierNames), s) !=
         std::end(kShortcutModifierNames);
}

bool isValidBinding(const ShortcutJson& b) {
  if (!b.is_object()) return false;
  auto action = b.find("action"), key = b.find("key"), mods = b.find("mods");
  if (action == b.end() || !action->is_string() || key == b.end() || !key->is_string()) return false;
  if (mods == b.end() || !mods->is_array()) return false;
  return std::all_of(mods->begin(), mods->end(), isModifierName);
}

bool offered(std::string_view id, const ShortcutPlatformCapabilities& caps) {
  if (caps.unsupportedActionIds.contains(std::string(id))) return false;
  return !(caps.isDesktop && id == "reset_canvas");
}

const std::string* textOf(const ShortcutJson& object, const char* member) {
  auto it = object.find(member);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::vector<KeyboardShortcutActionGroup> keyboardShortcutActionGroups() {
  std::vector<KeyboardShortcutActionGroup> groups;
  for (const auto& row : kKeyboardShortcutActionGroups) {
    if (groups.empty() || groups.back().title != row.group) groups.push_back({row.group, {}});
    auto& children = groups.back().children;
    const KeyboardShortcutActionEntry entry{row.id, row.label};
    if (row.subgroup.empty()) {
      children.emplace_back(entry);
      continue;
    }
    auto* last = children.empty() ? nullptr : std::get_if<KeyboardShortcutActionSubgroup>(&children.back());
    if (last == nullptr || last->title != row.subgroup) {
      children.emplace_back(KeyboardShortcutActionSubgroup{row.subgroup, {}});
      last = std::get_if<KeyboardShortcutActionSubgroup>(&children.back());
    }
    last->entries.push_back(entry);
  }
  return groups;
}

std::vector<KeyboardShortcutActionEntry> allActionEntries(const std::vector<KeyboardShortcutActionGroup>& groups) {
  std::vector<KeyboardShortcutActionEntry> out;
  for (const auto& group : groups)
    for (const auto& child : group.children) {
      if (const auto* entry = std::get_if<KeyboardShortcutActionEntry>(&child)) {
        out.push_back(*entry);
      } else {
        const auto& sub = std::get<KeyboardShortcutActionSubgroup>(child);
        out.insert(out.end(), sub.entries.begin(), sub.entries.end());
      }
    }
  return out;
}

const KeyboardShortcutAction* findShortcutAction(std::string_view id) {
  for (const auto& row : kKeyboardShortcutActionGroups)
    if (row.id == id) return &row;
  return nullptr;
}

std::vector<ShortcutJson> shortcutBindingMapsFrom(const ShortcutJson& value) {
  std::vector<ShortcutJson> out;
  if (!value.is_array()) return out;
  for (const auto& b : value)
    if (isValidBinding(b)) out.push_back(b);
  return out;
}

std::vector<std::string> canonicalShortcutModsForSave(const std::set<std::string>& mods) {
  std::vector<std::string> out;
  for (auto name : kShortcutModifierNames)
    if (mods.contains(std::string(name))) out.emplace_back(name);
  return out;
}

std::set<std::string> shortcutBindingMods(const ShortcutJson& binding) {
  std::set<std::string> out;
  auto it = binding.find("mods");
  if (it == binding.end() || !it->is_array()) return out;
  for (const auto& m : *it)
    if (m.is_string()) out.insert(m.get<std::string>());
  return out;
}

std::optional<std::string> physicalKeyName(uint32_t physicalKey) {
  if ((physicalKey >> 16) != 7) return std::nullopt;
  const uint32_t u = physicalKey & 0xFFFF;
  if (u >= 0x04 && u <= 0x1D) return std::string(1, static_cast<char>('a' + (u - 0x04)));
  if (u >= 0x1E && u <= 0x26) return fmt::format("digit{}", u - 0x1E + 1);
  if (u >= 0x3A && u <= 0x45) return fmt::format("f{}", u - 0x3A + 1);
  switch (u) {
    case 0x27: return "digit0";
    case 0x28:
    case 0x58: return "enter";
    case 0x2A: return "backspace";
    case 0x2B: return "tab";
    case 0x2C: return "space";
    case 0x49: return "insert";
    case 0x4A: return "home";
    case 0x4B: return "page_up";
    case 0x4C: return "delete";
    case 0x4D: return "end";
    case 0x4E: return "page_down";
    case 0x4F: return "arrow_right";
    case 0x50: return "arrow_left";
    case 0x51: return "arrow_down";
    case 0x52: return "arrow_up";
    default: return std::nullopt;
  }
}

std::optional<std::string> shortcutKeyNameForEvent(const KeyEventRecord& keyDown) {
  return physicalKeyName(keyDown.physicalKey);
}

std::vector<KeyboardShortcutActionGroup> filterKeyboardShortcutActionGroupsForPlatform(
    const ShortcutPlatformCapabilities& caps) {
  std::vector<KeyboardShortcutActionGroup> out;
  for (auto& group : keyboardShortcutActionGroups()) {
    KeyboardShortcutActionGroup kept{group.title, {}};
    for (auto& child : group.children) {
      if (auto* entry = std::get_if<KeyboardShortcutActionEntry>(&child)) {
        if (offered(entry->id, caps)) kept.children.emplace_back(*entry);
        continue;
      }
      auto& sub = std::get<KeyboardShortcutActionSubgroup>(child);
      std::erase_if(sub.entries, [&](const auto& e) { return !offered(e.id, caps); });
      if (!sub.entries.empty()) kept.children.emplace_back(std::move(sub));
    }
    if (!kept.children.empty()) out.push_back(std::move(kept));
  }
  return out;
}

std::vector<ShortcutJson> filterDefaultBindingsForPlatform(const ShortcutJson& bindings,
                                                           const ShortcutPlatformCapabilities& caps) {
  auto out = shortcutBindingMapsFrom(bindings);
  std::erase_if(out, [&](const ShortcutJson& b) {
    const auto& action = b["action"].get_ref<const std::string&>();
    return caps.unsupportedActionIds.contains(action) || action == "send_ctrl_alt_del" || action == "reset_canvas";
  });
  return out;
}

bool shouldSeedDefaultShortcutBindings(const ShortcutJson& config) {
  return !config.is_object() || !config.contains("bindings");
}

std::optional<std::vector<ShortcutJson>> defaultShortcutBindingsFrom(const std::string& text) {
  const auto defaults = ShortcutJson::parse(text, nullptr, false);
  if (!defaults.is_array()) return std::nullopt;
  return filterDefaultBindingsForPlatform(defaults, ShortcutModel::currentPlatformCapabilities());
}

ShortcutConfig ShortcutConfig::parse(std::string_view text) {
  auto object = decodeObject(text);
  if (!object) return {};
  ShortcutConfig c;
  c.enabled = isTrue(*object, "enabled");
  c.passThrough = isTrue(*object, "pass_through");
  if (auto it = object->find("bindings"); it != object->end()) c.bindings = shortcutBindingMapsFrom(*it);
  return c;
}

ShortcutConfig ShortcutConfig::forPlatform(const ShortcutPlatformCapabilities& caps) const {
  ShortcutConfig c{enabled, passThrough, {}};
  for (const auto& b : bindings) {
    const std::string* action = textOf(b, "action");
    // An id outside the table stays: only known actions can be unsupported.
    if (action && findShortcutAction(*action) && !offered(*action, caps)) continue;
    c.bindings.push_back(b);
  }
  return c;
}

std::optional<std::string> ShortcutConfig::match(std::string_view keyName,
                                                 const std::vector<std::string>& pressed) const {
  for (const auto& b : bindings) {
    const std::string* action = textOf(b, "action");
    const std::string* key = textOf(b, "key");
    if (!action || !key || *key != keyName) continue;
    const auto mods = canonicalShortcutModsForSave(shortcutBindingMods(b));
    if (!mods.empty() && mods == pressed) return *action;
  }
  return std::nullopt;
}

std::string ShortcutDisplay::keyDisplay(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kSpecial[] = {
      {"enter", "Enter"},  {"backspace", "Backspace"}, {"tab", "Tab"},         {"space", "Space"},
      {"insert", "Ins"},   {"home", "Home"},           {"page_up", "PgUp"},    {"delete", "Del"},
      {"end", "End"},      {"page_down", "PgDn"},      {"arrow_right", "Right"}, {"arrow_left", "Left"},
      {"arrow_down", "Down"}, {"arrow_up", "Up"}};
  for (const auto& [k, v] : kSpecial)
    if (k == name) return std::string(v);
  if (name.starts_with("digit")) return std::string(name.substr(5));
  std::string out(name);
  for (auto& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

std::string ShortcutDisplay::modifierLabel(std::string_view name) {
  if (name == "primary") return "Cmd";
  if (name == "ctrl") return "Control";
  if (name == "alt") return "Option";
  if (name == "shift") return "Shift";
  return std::string(name);
}

std::string ShortcutDisplay::combo(const std::set<std::string>& mods, const std::optional<std::string>& keyName) {
  std::vector<std::string> parts;
  for (const auto& m : canonicalShortcutModsForSave(mods)) parts.push_back(modifierLabel(m));
  if (keyName) parts.push_back(keyDisplay(*keyName));
  return fmt::format("{}", fmt::join(parts, "+"));
}

std::optional<std::string> ShortcutDisplay::formatIn(const std::optional<ShortcutJson>& config,
                                                     std::string_view actionId, bool requireEnabled) {
  if (!config) return std::nullopt;
  if (requireEnabled && (!isTrue(*config, "enabled") || isTrue(*config, "pass_through"))) return std::nullopt;
  auto it = config->find("bindings");
  if (it == config->end()) return std::nullopt;
  for (const auto& b : shortcutBindingMapsFrom(*it)) {
    if (*textOf(b, "action") != actionId) continue;
    return combo(shortcutBindingMods(b), *textOf(b, "key"));
  }
  return std::nullopt;
}

std::optional<std::string> ShortcutDisplay::formatFor(Engine& engine, std::string_view actionId,
                                                      bool requireEnabled) {
  auto& cache = cacheOf(engine);
  const std::string text = readOption(engine);
  if (cache.displayText != text) {
    cache.displayObject = decodeObject(text);
    cache.displayText = text;
  }
  return formatIn(cache.displayObject, actionId, requireEnabled);
}

// ---- ShortcutModel ----------------------------------------------------------

bool ShortcutModel::sessionOpen() const {
  auto ffi = _parent.lock();
  return ffi && !ffi->closed;
}

void ShortcutModel::registerAction(const std::string& actionId, Handler handler) {
  if (sessionOpen()) _actions[actionId] = std::move(handler);
}

void ShortcutModel::registerRefresher(const std::vector<std::string>& actionIds, Refresher refresher) {
  if (!sessionOpen()) return;
  auto shared = std::make_shared<const Refresher>(std::move(refresher));
  for (const auto& id : actionIds) _refreshers[id] = shared;
}

void ShortcutModel::setAction(const QString& id, std::function<void()> fn) {
  _actions[id.toStdString()] = [fn = std::move(fn)]() -> QCoro::Task<> {
    if (fn) fn();
    co_return;
  };
}

void ShortcutModel::clear() {
  _actions.clear();
  _refreshers.clear();
}

std::string_view ShortcutModel::builtinGateOf(std::string_view actionId) {
  const auto* row = findShortcutAction(actionId);
  if (row == nullptr) return {};
  if (row->group == "Display") return "hide-toolbar-display-settings";
  if (row->group == "Keyboard") return "hide-toolbar-keyboard-settings";
  return {};
}

QCoro::Task<> ShortcutModel::onTriggered(QString actionId) {
  const std::string action = actionId.toStdString();
  std::weak_ptr<FFI> weak = _parent;
  {
    auto ffi = weak.lock();
    if (!ffi || ffi->closed) co_return;
    if (auto gate = builtinGateOf(action); !gate.empty()) {
      try {
        if (bridgeOf(ffi->engine()).mainGetBuildinOption(std::string(gate)) == "Y") co_return;
      } catch (const std::exception&) {
      }
    }
  }
  auto log = [weak](const std::string& line) {
    if (auto ffi = weak.lock()) ffi->engine().log(line);
  };
  try {
    if (auto it = _refreshers.find(action); it != _refreshers.end()) {
      auto refresher = it->second;
      co_await (*refresher)();
      if (weak.expired()) co_return;  // the model went with its session
      auto now = _refreshers.find(action);
      if (now == _refreshers.end() || now->second != refresher) co_return;
    }
    Handler handler;
    {
      auto ffi = weak.lock();
      if (!ffi || ffi->closed) co_return;
      auto it = _actions.find(action);
      if (it == _actions.end() || !it->second) {
        log("shortcut_triggered: no handler for " + action);
        co_return;
      }
      handler = it->second;  // a copy: the handler may replace its own entry
    }
    co_await handler();
  } catch (const std::exception& e) {
    log(fmt::format("shortcut_triggered: handler failed for {}: {}\n", action, e.what()));
  }
}

ShortcutConfig ShortcutModel::config(Engine& engine, bool active) {
  auto& cache = cacheOf(engine);
  const std::string text = readOption(engine);
  if (cache.parsedText != text) {
    cache.full = ShortcutConfig::parse(text);
    cache.active = cache.full.forPlatform(currentPlatformCapabilities());
    cache.parsedText = text;
  }
  return active ? cache.active : cache.full;
}

ShortcutPlatformCapabilities ShortcutModel::currentPlatformCapabilities() { return {}; }

ShortcutJson readShortcutOptionObject(const std::string& text) {
  auto object = decodeObject(text);
  return object ? std::move(*object) : ShortcutJson::object();
}

QCoro::Task<> writeShortcutOption(Engine& engine, ShortcutJson config) {
  auto& core = bridgeOf(engine);
  const std::string text = config.dump(-1, ' ', false, ShortcutJson::error_handler_t::replace);
  co_await core.mainSetLocalOption(std::string(kOptionKey), text);
  core.mainReloadKeyboardShortcuts();
}

QCoro::Task<> ShortcutModel::setEnabled(Engine& engine, bool value) {
  ShortcutJson config = readShortcutOptionObject(readOption(engine));
  config["enabled"] = value;
  if (value && shouldSeedDefaultShortcutBindings(config)) {
    // Without readable defaults "bindings" stays absent, so the next enable seeds them.
    if (auto defaults = defaultShortcutBindingsFrom(bridgeOf(engine).mainGetDefaultKeyboardShortcuts()))
      config["bindings"] = std::move(*defaults);
    else
      engine.log("keyboard shortcuts: the default bindings could not be read; none seeded");
  } else if (config.contains("bindings")) {
    config["bindings"] = shortcutBindingMapsFrom(config["bindings"]);
  }
  co_await writeShortcutOption(engine, std::move(config));
}

QCoro::Task<> ShortcutModel::setPassThrough(Engine& engine, bool value) {
  ShortcutJson config = readShortcutOptionObject(readOption(engine));
  config["pass_through"] = value;
  co_await writeShortcutOption(engine, std::move(config));
}

}  // namespace ui

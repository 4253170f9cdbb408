#include "config/settings.h"

#include "build_settings.h"

namespace zqp_common::config {

OptionMap builtin_default_settings() {
  return {{"custom-rendezvous-server", build::DEFAULT_RENDEZVOUS_SERVER}, {"key", build::RENDEZVOUS_SERVER_KEY}};
}

// Never destroyed: detached threads may read options after main returns.
#define ZQP_SETTINGS_MAP(NAME, INIT)      \
  SettingsMap& NAME() {                   \
    static auto* map = new SettingsMap(INIT); \
    return *map;                          \
  }

ZQP_SETTINGS_MAP(OVERRIDE_SETTINGS, OptionMap{})
ZQP_SETTINGS_MAP(DEFAULT_SETTINGS, builtin_default_settings())
ZQP_SETTINGS_MAP(OVERRIDE_LOCAL_SETTINGS, OptionMap{})
ZQP_SETTINGS_MAP(DEFAULT_LOCAL_SETTINGS, OptionMap{})
ZQP_SETTINGS_MAP(OVERRIDE_DISPLAY_SETTINGS, OptionMap{})
ZQP_SETTINGS_MAP(DEFAULT_DISPLAY_SETTINGS, OptionMap{})
ZQP_SETTINGS_MAP(BUILTIN_SETTINGS, OptionMap{})
ZQP_SETTINGS_MAP(PRESET_CREDENTIALS, OptionMap{})
#undef ZQP_SETTINGS_MAP

namespace {

std::optional<std::string> find(const OptionMap& map, std::string_view key) {
  if (auto it = map.find(std::string(key)); it != map.end()) return it->second;
  return std::nullopt;
}

bool builtin_is(std::string_view key, std::string_view expected) {
  return BUILTIN_SETTINGS().read([&](const OptionMap& m) { return find(m, key) == std::optional<std::string>(expected); });
}

}  // namespace

std::optional<std::string> lookup_option(const SettingsMap& override_map, const OptionMap& stored,
                                         const SettingsMap& default_map, std::string_view key) {
  return override_map.read([&](const OptionMap& over) -> std::optional<std::string> {
    auto from_override = find(over, key);
    auto from_stored = find(stored, key);
    auto from_default = default_map.read([&](const OptionMap& def) { return find(def, key); });
    if (from_override) return from_override;
    if (from_stored) return from_stored;
    return from_default;
  });
}

bool is_register_device_disabled() { return builtin_is("register-device", "N"); }
bool is_change_permanent_password_disabled() { return builtin_is("disable-change-permanent-password", "Y"); }
bool is_unlock_pin_disabled() { return builtin_is("disable-unlock-pin", "Y"); }

}  // namespace zqp_common::config

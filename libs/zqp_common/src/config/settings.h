// The process-wide option layers: override and default maps of the three
// option families, the build-time switches and the preset credentials.
// Only the custom-client loader writes them, once, at start-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "rw_locked.h"

namespace zqp_common::config {

using OptionMap = std::unordered_map<std::string, std::string>;
using SettingsMap = RwLocked<OptionMap>;

SettingsMap& OVERRIDE_SETTINGS();
SettingsMap& DEFAULT_SETTINGS();  // starts with "custom-rendezvous-server" and "key"
SettingsMap& OVERRIDE_LOCAL_SETTINGS();
SettingsMap& DEFAULT_LOCAL_SETTINGS();
SettingsMap& OVERRIDE_DISPLAY_SETTINGS();
SettingsMap& DEFAULT_DISPLAY_SETTINGS();
SettingsMap& BUILTIN_SETTINGS();
SettingsMap& PRESET_CREDENTIALS();

// The built-in entries of DEFAULT_SETTINGS.
OptionMap builtin_default_settings();

// The value of the first layer that holds the key; presence decides, not
// content. The caller holds the lock of the stored map.
std::optional<std::string> lookup_option(const SettingsMap& override_map, const OptionMap& stored,
                                         const SettingsMap& default_map, std::string_view key);

bool is_register_device_disabled();
bool is_change_permanent_password_disabled();
bool is_unlock_pin_disabled();

}  // namespace zqp_common::config

// The trusted-device store's entry points for a pushed or requested
// configuration, the permanent password and the options. Until the grant
// store exists these store the records as they come and leave the trust
// fields on disk untouched; there are no grants to keep in line.
#pragma once

#include "config/config2.h"
#include "config/identity.h"
#include "error.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace libkelvoran::trusted_devices::config {

// Serialises every change of the records made through the store.
std::mutex& storage_lock();

// Stores both records under the trusted-device storage lock; a store that
// failed comes back as the error (the in-memory change stays).
zqp_common::Result<void> apply_sync_config(const zqp_common::config::Config& config,
                                           const zqp_common::config::Config2& config2);
// The current server record as stored.
zqp_common::Result<zqp_common::config::Config2> read_sync_config();

// Built-in default settings, overlaid by `options`, overlaid by the override settings.
zqp_common::config::OptionMap effective_options(const zqp_common::config::OptionMap& options);

struct PasswordRecord {
  std::string password;  // the storage form
  std::string salt;
};
// The 32-byte hash that a stored permanent password checks against; nothing
// for an empty or older storage form.
std::optional<std::array<uint8_t, 32>> password_verifier(const PasswordRecord& record, bool for_change);

// Sets the permanent password; true when it was changed (`counts_as_change`
// from the check, and the stored form moved).
zqp_common::Result<bool> set_permanent_password(const std::string& password, bool counts_as_change);
zqp_common::Result<void> set_salt(const std::string& salt, bool differs);

}  // namespace libkelvoran::trusted_devices::config

namespace libkelvoran::trusted_devices::policy {

// True when "2fa" or "enable-trusted-devices" differs between the maps.
bool auth_options_changed(const zqp_common::config::OptionMap& a, const zqp_common::config::OptionMap& b);
// Stores the options under the storage lock.
zqp_common::Result<void> apply_options(zqp_common::config::OptionMap options, bool auth_changed);

}  // namespace libkelvoran::trusted_devices::policy

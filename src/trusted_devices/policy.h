// The rules every grant is subject to (the options of the scope, the
// lifetime, the scope builder) and the upkeep of the grants when the stored
// options, the permanent password or its salt change: grants are revoked
// before a setting of the scope changes and bound to the new scope after it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "config/settings.h"
#include "trusted_devices/authority.h"
#include "trusted_devices/config.h"

namespace libkelvoran::trusted_devices::policy {

inline constexpr std::uint32_t DEFAULT_EXPIRATION_DAYS = 90;

// Whether "2fa" or "enable-trusted-devices" differs between the maps.
bool auth_options_changed(const zqp_common::config::OptionMap& old_options,
                          const zqp_common::config::OptionMap& new_options);
// "trusted-device-expiration-days": 0, 1, 7, 30 or 90; anything else is 90.
std::uint32_t expiration_days(const zqp_common::config::OptionMap& options);
zqp_common::Result<AuthScope> auth_scope(config::Password record, const zqp_common::config::OptionMap& options,
                                         bool decrypt_stored);

// Stores a new options map from IPC with the upkeep of the grants, on the
// blocking pool of the IPC handler.
boost::asio::awaitable<zqp_common::Result<void>> set_options(zqp_common::config::OptionMap options);

zqp_common::Result<void> apply_options_change(zqp_common::config::OptionMap options, bool scope_changes);
// The result of setting the password (false: refused, nothing changed).
zqp_common::Result<bool> apply_permanent_password_change(const std::string& password, bool scope_changes);
zqp_common::Result<void> apply_salt_change(const std::string& salt, bool scope_changes);

// Refuses a scope-changing update while grants are stored and the settings
// in memory and on disk disagree or cannot be read. Changes nothing.
zqp_common::Result<void> require_readable_scope(bool scope_changes);
// With the storage lock held and grants on disk: revokes every grant, applies
// `change`, then binds the empty store to the new scope.
zqp_common::Result<void> revoke_and_rescope(const std::function<void()>& change);

}  // namespace libkelvoran::trusted_devices::policy

#include "trusted_devices/config.h"

#include "config/permanent_password.h"
#include "config/settings.h"

namespace libkelvoran::trusted_devices::config {

using zqp_common::config::OptionMap;

std::mutex& storage_lock() {
  static auto* m = new std::mutex;
  return *m;
}

zqp_common::Result<void> apply_sync_config(const zqp_common::config::Config& config,
                                           const zqp_common::config::Config2& config2) {
  std::lock_guard lock(storage_lock());
  // Both records are stored even when the first fails; the client learns of
  // every failure, and an unsaved record is written by the next push or store.
  zqp_common::Result<void> identity, settings;
  zqp_common::config::Config::set(config, &identity);
  zqp_common::config::Config2::set(config2.clone(), &settings);
  if (!identity && !settings) return zqp_common::fail(identity.error().message + "; " + settings.error().message);
  if (!identity) return identity;
  return settings;
}

zqp_common::Result<zqp_common::config::Config2> read_sync_config() {
  std::lock_guard lock(storage_lock());
  return zqp_common::config::CURRENT_CONFIG2().get();
}

OptionMap effective_options(const OptionMap& options) {
  OptionMap out = zqp_common::config::DEFAULT_SETTINGS().get();
  for (const auto& [k, v] : options) out[k] = v;
  for (const auto& [k, v] : zqp_common::config::OVERRIDE_SETTINGS().get()) out[k] = v;
  return out;
}

std::optional<std::array<uint8_t, 32>> password_verifier(const PasswordRecord& record, bool) {
  if (record.password.empty()) return std::nullopt;
  return zqp_common::config::permanent_password::decode_hash(record.password);
}

zqp_common::Result<bool> set_permanent_password(const std::string& password, bool counts_as_change) {
  std::lock_guard lock(storage_lock());
  const auto before = zqp_common::config::get_permanent_password_storage();
  if (!zqp_common::config::set_permanent_password(password)) return zqp_common::fail("the password cannot be stored");
  const auto after = zqp_common::config::get_permanent_password_storage();
  return counts_as_change && (before.storage != after.storage || before.salt != after.salt);
}

zqp_common::Result<void> set_salt(const std::string& salt, bool differs) {
  if (!differs) return {};
  std::lock_guard lock(storage_lock());
  zqp_common::config::set_salt(salt);
  if (zqp_common::config::get_permanent_password_storage().salt != salt) {
    return zqp_common::fail("the salt cannot be changed while the permanent password is hashed");
  }
  return {};
}

}  // namespace libkelvoran::trusted_devices::config

namespace libkelvoran::trusted_devices::policy {

bool auth_options_changed(const zqp_common::config::OptionMap& a, const zqp_common::config::OptionMap& b) {
  for (const char* key : {"2fa", "enable-trusted-devices"}) {
    const auto x = a.find(key);
    const auto y = b.find(key);
    if ((x == a.end()) != (y == b.end())) return true;
    if (x != a.end() && x->second != y->second) return true;
  }
  return false;
}

zqp_common::Result<void> apply_options(zqp_common::config::OptionMap options, bool) {
  std::lock_guard lock(config::storage_lock());
  zqp_common::config::Config2::set_options(std::move(options));
  return {};
}

}  // namespace libkelvoran::trusted_devices::policy

#include "trusted_devices/config.h"

#include <sodium.h>

#include "base64.h"
#include "config/paths.h"
#include "config/permanent_password.h"
#include "config/record_pair.h"
#include "config/settings.h"
#include "config/toml_read.h"
#include "log.h"
#include "password_security.h"
#include "trusted_devices/policy.h"
#include "trusted_devices/storage.h"

namespace libkelvoran::trusted_devices::config {

namespace {

constexpr std::string_view TARGET = "libkelvoran::trusted_devices";

namespace ps = zqp_common::password_security;
namespace cfg = zqp_common::config;
using zqp_common::Result;
using zqp_common::fail;

// The parsed table of a settings file; a missing file is the empty table.
// The I/O or parse error is only logged: callers see the two fixed texts.
Result<toml::table> read_settings_file(const std::filesystem::path& path) {
  auto text = cfg::toml_read::read_text(path);
  if (!text) {
    using F = cfg::toml_read::ReadFailure;
    if (text.error() == F::Missing) return toml::table{};
    if (text.error() != F::NotUtf8) {
      zqp_common::log::debug(TARGET, "Cannot read {}: {}", cfg::toml_read::lossy_utf8(path.native()),
                             cfg::toml_read::to_error(text.error()).message());
      return fail("Open trusted-device authentication settings");
    }
    return fail("Read trusted-device authentication settings");
  }
  auto parsed = cfg::toml_read::parse(*text);
  if (!parsed) return fail("Read trusted-device authentication settings");
  return std::move(*parsed);
}

Result<cfg::OptionMap> file_options(const std::filesystem::path& path) {
  auto table = read_settings_file(path);
  if (!table) return std::unexpected(table.error());
  const toml::node* node = table->get("options");
  if (!node) return cfg::OptionMap{};
  auto map = cfg::toml_read::string_map_field(*node);
  if (!map) return fail("Read trusted-device authentication settings");
  return std::move(*map);
}

Result<Password> file_password(const std::filesystem::path& path) {
  auto table = read_settings_file(path);
  if (!table) return std::unexpected(table.error());
  Password record;
  for (auto [key, field] : {std::pair{"password", &record.password}, std::pair{"salt", &record.salt}}) {
    const toml::node* node = table->get(key);
    if (!node) continue;
    auto value = cfg::toml_read::string_field(*node);
    if (!value) return fail("Read trusted-device authentication settings");
    *field = std::move(*value);
  }
  return record;
}

}  // namespace

cfg::OptionMap effective_options(cfg::OptionMap options) {
  cfg::OptionMap out = cfg::DEFAULT_SETTINGS().get();
  for (auto& [k, v] : options) out.insert_or_assign(k, std::move(v));
  for (auto& [k, v] : cfg::OVERRIDE_SETTINGS().get()) out.insert_or_assign(k, std::move(v));
  return out;
}

PasswordVerifier password_verifier(Password record, bool decrypt_stored) {
  std::string& password = record.password;
  if (decrypt_stored && password.starts_with(ps::ENCRYPTED_TAG)) {
    auto d = ps::decrypt_stored_str(password, ps::ENCRYPTED_TAG);
    if (d.decrypted) password = std::move(d.text);
  }
  if (!password.empty()) {
    if (!cfg::permanent_password::is_storage_usable(password, record.salt)) return {std::nullopt, record.salt};
    if (auto h = cfg::permanent_password::decode_hash(password)) return {*h, record.salt};
    return {cfg::permanent_password::hash(password, record.salt), record.salt};
  }
  const auto preset = cfg::preset_credentials();
  if (preset.password.empty()) return {std::nullopt, record.salt};
  if (preset.salt.empty()) return {cfg::permanent_password::hash(preset.password, record.salt), record.salt};
  if (preset.password.size() >= 2 && preset.password.starts_with(ps::ENCRYPTED_TAG)) {
    auto bytes = zqp_common::base64::decode(std::string_view(preset.password).substr(2));
    if (bytes && bytes->size() == 32) {
      Digest d;
      std::copy(bytes->begin(), bytes->end(), d.begin());
      return {d, preset.salt};
    }
  }
  return {std::nullopt, record.salt};
}

Result<AuthScope> read_auth_scope() {
  const cfg::Config current = cfg::Config::clone_current();
  auto memory = policy::auth_scope({current.password, current.salt}, cfg::Config2::get_options(), false);
  if (!memory) return memory;

  // The files are read directly, without the configuration locks.
  auto options = file_options(cfg::config_file_path("2"));
  if (!options) return std::unexpected(options.error());
  auto password = file_password(cfg::config_file_path(""));
  if (!password) return std::unexpected(password.error());
  auto disk = policy::auth_scope(std::move(*password), effective_options(std::move(*options)), true);
  if (!disk) return disk;

  if (!digests_equal(memory->digest, disk->digest) || memory->expiration_days != disk->expiration_days)
    return fail("Trusted-device authentication settings are out of sync; reconnect after configuration sync");
  return memory;
}

Result<void> apply_pushed_config(cfg::Config config, cfg::Config2 config2) {
  auto guard = storage::lock_storage();
  if (!guard) return std::unexpected(guard.error());
  // Both records or neither, in memory and in the files: a push that cannot
  // be stored leaves everything as it was, and the caller gets the store's
  // own error.
  auto change = cfg::RecordPairChange::apply(std::move(config), config2.clone());
  if (!change) return std::unexpected(change.error());
  // The settings just set in memory against those now in the files: the
  // pushed grants belong to them only when both agree.
  if (auto scope = read_auth_scope(); !scope) return std::unexpected(scope.error());
  auto grants = cfg::Config2::store_trusted_devices_on_disk(config2);
  // Grants that cannot be written undo the push: it is answered as failed,
  // so nothing of it stays.
  if (!grants) change->undo();
  return grants;
}

Result<cfg::Config2> config2_for_sync() {
  return cfg::CURRENT_CONFIG2().read([](const cfg::Config2& current) -> Result<cfg::Config2> {
    auto file = cfg::Config2::load_from_path(cfg::config_file_path("2"));
    if (!file) return std::unexpected(file.error());
    cfg::Config2 out = current.clone();
    out.trusted_devices = std::move(file->trusted_devices);
    out.trusted_devices_v2 = std::move(file->trusted_devices_v2);
    return out;
  });
}

}  // namespace libkelvoran::trusted_devices::config

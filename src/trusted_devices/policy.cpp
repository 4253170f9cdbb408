#include "trusted_devices/policy.h"

#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "config/config2.h"
#include "config/identity.h"
#include "config/permanent_password.h"
#include "ipc/handler.h"
#include "log.h"
#include "trusted_devices/storage.h"

namespace libkelvoran::trusted_devices::policy {

namespace {

constexpr std::string_view TARGET = "libkelvoran::trusted_devices::policy";

namespace cfg = zqp_common::config;
using zqp_common::Result;

zqp_common::config::LogThrottle& expiration_throttle() {
  static auto& t = new_throttle();
  return t;
}

zqp_common::config::LogThrottle& out_of_sync_throttle() {
  static auto& t = new_throttle();
  return t;
}

std::string_view find(const cfg::OptionMap& options, const std::string& key) {
  const auto it = options.find(key);
  return it == options.end() ? std::string_view() : std::string_view(it->second);
}

void set_options_now(cfg::OptionMap options) { cfg::Config2::set_options_keep_reg_recovery(std::move(options)); }

// Takes the storage lock and tells whether grants are on disk; then either
// applies `change` at once (no grants) or revokes and rescopes around it.
Result<void> change_with_grants(const std::function<void()>& change) {
  auto guard = storage::lock_storage();
  if (!guard) return std::unexpected(guard.error());
  auto on_disk = storage::grants_on_disk();
  if (!on_disk) return std::unexpected(on_disk.error());
  if (!*on_disk) {
    change();
    return {};
  }
  return revoke_and_rescope(change);
}

}  // namespace

bool auth_options_changed(const cfg::OptionMap& old_options, const cfg::OptionMap& new_options) {
  for (const char* key : {"2fa", "enable-trusted-devices"}) {
    const auto a = old_options.find(key);
    const auto b = new_options.find(key);
    if ((a == old_options.end()) != (b == new_options.end())) return true;
    if (a != old_options.end() && a->second != b->second) return true;
  }
  return false;
}

std::uint32_t expiration_days(const cfg::OptionMap& options) {
  const std::string_view v = find(options, "trusted-device-expiration-days");
  if (v.empty()) return DEFAULT_EXPIRATION_DAYS;
  static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 5> allowed{
      {{"0", 0}, {"1", 1}, {"7", 7}, {"30", 30}, {"90", 90}}};
  for (const auto& [text, days] : allowed)
    if (v == text) return days;
  cfg::log_throttled(expiration_throttle(), zqp_common::log::Level::Warn, TARGET,
                     "Invalid trusted-device expiration period; using the default of {} days", DEFAULT_EXPIRATION_DAYS);
  return DEFAULT_EXPIRATION_DAYS;
}

Result<AuthScope> auth_scope(config::Password record, const cfg::OptionMap& options, bool decrypt_stored) {
  auto verifier = config::password_verifier(std::move(record), decrypt_stored);
  AuthScope scope;
  scope.salt = std::move(verifier.salt);
  scope.two_fa = std::string(find(options, "2fa"));
  scope.enabled = find(options, "enable-trusted-devices") != "N";
  scope.expiration_days = expiration_days(options);
  scope.verifier = verifier.verifier;
  scope.digest = sha256(scope_digest_text(scope.verifier, scope.salt, scope.two_fa, scope.enabled));
  return scope;
}

boost::asio::awaitable<Result<void>> set_options(cfg::OptionMap options) {
  const bool scope_changes = auth_options_changed(cfg::Config2::get_options(), config::effective_options(options));
  auto task = [&]() -> boost::asio::awaitable<Result<void>> {
    co_return apply_options_change(std::move(options), scope_changes);
  };
  try {
    co_return co_await ipc::on_blocking_pool(task);
  } catch (const std::exception& e) {
    co_return zqp_common::fail(fmt::format("blocking task failed: {}", e.what()));
  }
}

Result<void> require_readable_scope(bool scope_changes) {
  if (!scope_changes) return {};
  Result<bool> on_disk;
  {
    auto guard = storage::lock_storage();
    if (!guard) return std::unexpected(guard.error());
    on_disk = storage::grants_on_disk();
  }
  if (!on_disk) return std::unexpected(on_disk.error());
  if (*on_disk) {
    if (auto scope = config::read_auth_scope(); !scope) return std::unexpected(scope.error());
  }
  return {};
}

Result<void> revoke_and_rescope(const std::function<void()>& change) {
  Grants grants;
  if (auto r = storage::reset_grants(grants, std::nullopt); !r) return r;
  if (auto r = storage::store_grants(grants); !r) return r;
  change();
  auto scope = config::read_auth_scope();
  if (!scope) return std::unexpected(scope.error());
  if (auto r = storage::reset_grants(grants, scope->digest); !r) return r;
  return storage::store_grants(grants);
}

Result<bool> apply_permanent_password_change(const std::string& password, bool scope_changes) {
  if (auto r = require_readable_scope(scope_changes); !r) return std::unexpected(r.error());
  if (!ipc::check_permanent_password(password)) return cfg::set_permanent_password(password);
  bool changed = false;
  if (auto r = change_with_grants([&] { changed = cfg::set_permanent_password(password); }); !r)
    return std::unexpected(r.error());
  return changed;
}

Result<void> apply_salt_change(const std::string& salt, bool scope_changes) {
  if (auto r = require_readable_scope(scope_changes); !r) return r;
  if (cfg::get_permanent_password_storage().salt == salt) {
    cfg::set_salt(salt);
    return {};
  }
  return change_with_grants([&] { cfg::set_salt(salt); });
}

Result<void> apply_options_change(cfg::OptionMap options, bool scope_changes) {
  if (auto r = require_readable_scope(scope_changes); !r) return r;
  const cfg::OptionMap current = cfg::Config2::get_options();
  const cfg::OptionMap next = config::effective_options(options);
  if (auth_options_changed(current, next)) return change_with_grants([&] { set_options_now(std::move(options)); });

  const std::uint32_t days = expiration_days(next);
  if (expiration_days(current) == days) {
    set_options_now(std::move(options));
    return {};
  }
  // The lifetime changed: every stored grant is bounded by the new one.
  auto guard = storage::lock_storage();
  if (!guard) return std::unexpected(guard.error());
  auto on_disk = storage::grants_on_disk();
  if (!on_disk) return std::unexpected(on_disk.error());
  if (*on_disk) {
    const std::int64_t now = now_ms();
    auto scope = config::read_auth_scope();
    if (!scope) return std::unexpected(scope.error());
    auto grants = storage::load_grants();
    if (!grants) return std::unexpected(grants.error());
    if (!scope_matches(grants->scope, scope->digest)) {
      cfg::log_throttled(out_of_sync_throttle(), zqp_common::log::Level::Warn, TARGET,
                         "Trusted-device grants remain out of sync; applying options without changing those grants");
    } else {
      storage::apply_expiration_policy(*grants, days, now);
      if (auto r = storage::store_grants(*grants); !r) return r;
    }
  }
  set_options_now(std::move(options));
  return {};
}

}  // namespace libkelvoran::trusted_devices::policy

#include "trusted_devices/management.h"

#include <algorithm>

#include "log.h"
#include "trusted_devices/authority.h"
#include "trusted_devices/config.h"
#include "trusted_devices/storage.h"

namespace libkelvoran::trusted_devices::management {

namespace {

constexpr std::string_view TARGET = "libkelvoran::trusted_devices";

using zqp_common::Result;
using zqp_common::fail;
using Reply = ipc::TrustedDeviceReply;
using Ids = std::vector<ipc::TrustedDeviceId>;

zqp_common::config::LogThrottle& clear_throttle() {
  static auto& t = new_throttle();
  return t;
}

bool listed(const Ids& ids, const Digest& id) {
  return std::any_of(ids.begin(), ids.end(), [&](const Digest& x) { return digests_equal(x, id); });
}

Result<Reply> list() {
  auto guard = storage::lock_storage();
  if (!guard) return std::unexpected(guard.error());
  auto on_disk = storage::grants_on_disk();
  if (!on_disk) return std::unexpected(on_disk.error());
  if (!*on_disk) return Reply{Reply::Devices{device_list_text({})}};
  auto scope = config::read_auth_scope();
  if (!scope) return std::unexpected(scope.error());
  auto grants = load_current_grants(scope->digest);
  if (!grants) return std::unexpected(grants.error());
  const std::int64_t now = now_ms();
  std::vector<Record> shown;
  Ids seen;
  for (auto& r : grants->records) {
    if (!is_valid(r, now)) continue;
    const Digest id = record_id(r);
    if (listed(seen, id)) continue;
    seen.push_back(id);
    shown.push_back(std::move(r));
  }
  return Reply{Reply::Devices{device_list_text(shown)}};
}

Result<Reply> clear() {
  auto guard = storage::lock_storage();
  if (!guard) return std::unexpected(guard.error());
  auto on_disk = storage::grants_on_disk();
  if (!on_disk) return std::unexpected(on_disk.error());
  if (!*on_disk) return Reply{Reply::Done{}};
  std::optional<Digest> digest;
  if (auto scope = config::read_auth_scope()) {
    digest = scope->digest;
  } else {
    zqp_common::config::log_throttled(
        clear_throttle(), zqp_common::log::Level::Warn, TARGET,
        "Cannot read trusted-device authentication settings; revoking grants without an authentication scope: {}",
        scope.error().message);
  }
  // The old store is not read: an unreadable one is replaced all the same.
  Grants grants;
  if (auto r = storage::reset_grants(grants, digest); !r) return std::unexpected(r.error());
  if (auto r = storage::store_grants(grants); !r) return std::unexpected(r.error());
  return Reply{Reply::Done{}};
}

Result<Reply> remove(const Ids& ids) {
  auto guard = storage::lock_storage();
  if (!guard) return std::unexpected(guard.error());
  auto grants = storage::load_grants();
  if (!grants) return std::unexpected(grants.error());
  const auto removed = std::erase_if(grants->records, [&](const Record& r) { return listed(ids, record_id(r)); });
  if (removed > 0) {
    if (auto r = storage::store_grants(*grants); !r) return std::unexpected(r.error());
  }
  return Reply{Reply::Done{}};
}

Result<Reply> renew(const Ids& ids) {
  if (ids.empty()) return fail("Select at least one trusted device");
  auto guard = storage::lock_storage();
  if (!guard) return std::unexpected(guard.error());
  auto scope = config::read_auth_scope();
  if (!scope) return std::unexpected(scope.error());
  if (!scope->enabled || scope->two_fa.empty())
    return fail("Trusted devices require two-factor authentication to be enabled");
  if (scope->expiration_days == 0) return fail("Trusted devices are configured to never expire");
  auto grants = load_current_grants(scope->digest);
  if (!grants) return std::unexpected(grants.error());
  const std::int64_t now = now_ms();
  std::vector<Digest> record_ids;
  record_ids.reserve(grants->records.size());
  for (const auto& r : grants->records) record_ids.push_back(record_id(r));
  for (const auto& id : ids) {
    bool found = false;
    for (std::size_t i = 0; i < record_ids.size() && !found; ++i)
      found = digests_equal(record_ids[i], id) && is_valid(grants->records[i], now);
    if (!found) return fail("Trusted device expired or was revoked; refresh the list");
  }
  const std::int64_t expiry = expiry_after(scope->expiration_days, now);
  for (std::size_t i = 0; i < record_ids.size(); ++i)
    if (listed(ids, record_ids[i])) grants->records[i].info.expires_at = expiry;
  if (auto r = storage::store_grants(*grants); !r) return std::unexpected(r.error());
  return Reply{Reply::Done{}};
}

}  // namespace

ipc::TrustedDeviceResponse handle_request(ipc::TrustedDeviceRequest request) {
  using R = ipc::TrustedDeviceRequest;
  Result<Reply> reply = std::visit(
      [](auto& r) -> Result<Reply> {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, R::List>) return list();
        else if constexpr (std::is_same_v<T, R::Clear>) return clear();
        else if constexpr (std::is_same_v<T, R::Remove>) return remove(r.ids);
        else return renew(r.ids);
      },
      request.value);
  if (!reply) return std::unexpected(std::move(reply.error().message));
  return std::move(*reply);
}

}  // namespace libkelvoran::trusted_devices::management

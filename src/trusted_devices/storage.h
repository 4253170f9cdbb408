// The grant store in the `trusted_devices_v2` field of the server settings
// file, and the older device list in `trusted_devices`: the storage lock,
// the stored text and its strict reader, load (revoking an unreadable store,
// migrating the older list once), store, reset, pruning and the lifetime
// policy. Every operation is synchronous and runs on a blocking worker; every
// read-modify-write sequence of the store holds the storage lock.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trusted_devices/authority.h"

namespace libkelvoran::trusted_devices::storage {

inline constexpr std::size_t MAX_RECORDS = 128;  // records with `legacy` false
inline constexpr std::int64_t LEGACY_LIFETIME_MS = 7'776'000'000;  // 90 days

// Holds the storage lock. A holder that leaves by an exception poisons the
// lock for good, unless it was already unwinding when it took it.
class StorageGuard {
 public:
  StorageGuard(StorageGuard&&) = default;
  StorageGuard& operator=(StorageGuard&&) = delete;
  ~StorageGuard();

 private:
  friend zqp_common::Result<StorageGuard> lock_storage();
  StorageGuard(std::unique_lock<std::mutex> lock, int unwinding);
  std::unique_lock<std::mutex> lock_;
  int unwinding_;
};

// Waits for the lock; fails with "Trusted-device storage lock is poisoned".
zqp_common::Result<StorageGuard> lock_storage();

// The compact JSON text of a store, keys in the written order.
std::string grants_json(const Grants& grants);
// The store read from its JSON text under the reading rules.
zqp_common::Result<Grants> parse_grants_json(std::string_view text);
// The legacy list read from its plain JSON text.
zqp_common::Result<std::vector<LegacyDevice>> parse_legacy_json(std::string_view text);

// "00" + Base64 of the sealed JSON text.
zqp_common::Result<std::string> encode_grants(const Grants& grants);
zqp_common::Result<Grants> decode_grants(std::string_view stored);
zqp_common::Result<std::vector<LegacyDevice>> decode_legacy_devices(std::string_view legacy);

// The verifier of a migrated device; none for an empty `hwid`.
std::optional<Digest> legacy_verifier(const LegacyDevice& device);
// The compact JSON text the legacy verifier hashes.
std::string legacy_verifier_text(const LegacyDevice& device);

zqp_common::Result<Grants> load_grants();
zqp_common::Result<void> store_grants(const Grants& grants);
// New generation, no records, the given scope; writes nothing.
zqp_common::Result<void> reset_grants(Grants& grants, const std::optional<Digest>& scope);
// Drops invalid records and the oldest non-legacy ones beyond MAX_RECORDS;
// true when the number of records changed.
bool prune_grants(Grants& grants, std::int64_t now);
// Prunes, then bounds every expiry by `days` (0 = lifts every end).
bool apply_expiration_policy(Grants& grants, std::uint32_t days, std::int64_t now);
// Appends the devices of the legacy text that are still valid and new.
zqp_common::Result<void> migrate_legacy_devices(Grants& grants, std::string_view legacy, std::uint32_t days);
// Whether the server settings file holds anything of the store.
zqp_common::Result<bool> grants_on_disk();

}  // namespace libkelvoran::trusted_devices::storage

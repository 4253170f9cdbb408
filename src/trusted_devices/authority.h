// The trust grants of this host and the authentication scope they belong
// to: the records of the grant store, record ids, validity, expiries, the
// compact JSON texts that are hashed or handed on, and the scope-checked
// load of the management requests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/log_throttle.h"
#include "error.h"

namespace libkelvoran::trusted_devices {

using Digest = std::array<std::uint8_t, 32>;

inline constexpr std::int64_t DAY_MS = 86'400'000;

struct DeviceInfo {
  std::int64_t time = 0;                  // when the grant was made, ms since the epoch
  std::optional<std::int64_t> expires_at; // 0 = never; absent = invalid
  std::string id;
  std::string name;
  std::string platform;
  bool operator==(const DeviceInfo&) const = default;
};

struct Record {
  Digest verifier{};
  DeviceInfo info;
  bool legacy = false;
  std::optional<Digest> origin;  // names the grant instead of the verifier
  bool operator==(const Record&) const = default;
};

// The grant store. The default value is the empty store.
struct Grants {
  std::optional<Digest> scope;
  Digest generation{};
  std::vector<Record> records;
  bool operator==(const Grants&) const = default;
};

// One device of the older list that is migrated once.
struct LegacyDevice {
  std::vector<std::uint8_t> hwid;
  DeviceInfo info;
  bool operator==(const LegacyDevice&) const = default;
};

// The authentication settings the grants are bound to.
struct AuthScope {
  std::string salt;
  std::string two_fa;
  Digest digest{};
  std::uint32_t expiration_days = 0;  // 0 = grants never expire
  std::optional<Digest> verifier;
  bool enabled = true;
};

Digest sha256(std::span<const std::uint8_t> bytes);
Digest sha256(std::string_view text);
// libsodium's constant-time comparison over all 32 bytes.
bool digests_equal(const Digest& a, const Digest& b);
// A present scope equal to `digest`.
bool scope_matches(const std::optional<Digest>& scope, const Digest& digest);

// SHA-256 of the origin when present, else of the verifier.
Digest record_id(const Record& record);
bool is_valid(const Record& record, std::int64_t now);

// The real-time clock in ms since the epoch (0 before the epoch).
std::int64_t now_ms();
// `now` + `days` days, saturating; 0 for a lifetime of 0.
std::int64_t expiry_after(std::uint32_t days, std::int64_t now);

// Compact JSON texts: the scope digest's input, the device list.
std::string scope_digest_text(const std::optional<Digest>& verifier, std::string_view salt, std::string_view two_fa,
                              bool enabled);
// {"devices":[...]} of the given records, keys sorted at every level.
std::string device_list_text(std::span<const Record> records);

// The store, loaded, checked against `digest` and pruned; a store with
// nothing on disk is started under `digest`. The caller holds the storage lock.
zqp_common::Result<Grants> load_current_grants(const Digest& digest);

// The 30-second throttle of one log site of this subsystem.
zqp_common::config::LogThrottle& new_throttle();

namespace detail {
// Replaces the clock of now_ms (tests); nullptr restores the real one.
void set_clock(std::int64_t (*clock)());
// Replaces the clock of every throttle of this subsystem; nullptr restores uptime.
void set_throttle_clock(zqp_common::config::LogThrottle::Clock clock);
}  // namespace detail

}  // namespace libkelvoran::trusted_devices

#include "trusted_devices/authority.h"

#include <atomic>
#include <limits>
#include <time.h>

#include <sodium.h>

#include "ipc/json/writer.h"
#include "trusted_devices/storage.h"

namespace libkelvoran::trusted_devices {

namespace {

std::atomic<std::int64_t (*)()> clock_override{nullptr};
std::atomic<zqp_common::config::LogThrottle::Clock> throttle_clock_override{nullptr};

std::chrono::nanoseconds throttle_clock() {
  const auto c = throttle_clock_override.load();
  return c ? c() : zqp_common::config::LogThrottle::uptime();
}

}  // namespace

zqp_common::config::LogThrottle& new_throttle() {
  return *new zqp_common::config::LogThrottle(std::chrono::seconds(30), &throttle_clock);
}

Digest sha256(std::span<const std::uint8_t> bytes) {
  Digest out;
  crypto_hash_sha256(out.data(), bytes.data(), bytes.size());
  return out;
}

Digest sha256(std::string_view text) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool digests_equal(const Digest& a, const Digest& b) { return sodium_memcmp(a.data(), b.data(), a.size()) == 0; }

bool scope_matches(const std::optional<Digest>& scope, const Digest& digest) {
  return scope && digests_equal(*scope, digest);
}

Digest record_id(const Record& record) { return sha256(record.origin ? *record.origin : record.verifier); }

bool is_valid(const Record& record, std::int64_t now) {
  const auto& e = record.info.expires_at;
  return record.info.time <= now && e && (*e == 0 || *e > now);
}

std::int64_t now_ms() {
  if (const auto c = clock_override.load()) return c();
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

std::int64_t expiry_after(std::uint32_t days, std::int64_t now) {
  if (days == 0) return 0;
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t span = static_cast<std::int64_t>(days) * DAY_MS;  // below 2^59: no overflow
  return now > max - span ? max : now + span;
}

std::string scope_digest_text(const std::optional<Digest>& verifier, std::string_view salt, std::string_view two_fa,
                              bool enabled) {
  ipc::json::Writer w(192);
  w.begin_array();
  w.element();
  if (verifier) {
    w.bytes(*verifier);
  } else {
    w.null();
  }
  w.element();
  w.string(salt);
  w.element();
  w.string(two_fa);
  w.element();
  w.boolean(enabled);
  w.end_array();
  return w.text();
}

std::string device_list_text(std::span<const Record> records) {
  ipc::json::Writer w(64 + records.size() * 220);
  w.begin_object();
  w.key("devices");
  w.begin_array();
  for (const auto& r : records) {
    w.element();
    w.begin_object();
    w.key("expires_at");
    w.i64(r.info.expires_at.value_or(0));
    w.key("id");
    w.string(r.info.id);
    w.key("name");
    w.string(r.info.name);
    w.key("platform");
    w.string(r.info.platform);
    w.key("record_id");
    w.bytes(record_id(r));
    w.key("time");
    w.i64(r.info.time);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.text();
}

zqp_common::Result<Grants> load_current_grants(const Digest& digest) {
  auto grants = storage::load_grants();
  if (!grants) return grants;
  auto on_disk = storage::grants_on_disk();
  if (!on_disk) return std::unexpected(on_disk.error());
  if (!*on_disk) {
    // Nothing was ever stored, or the load just revoked an unreadable store.
    if (auto r = storage::reset_grants(*grants, digest); !r) return std::unexpected(r.error());
    if (auto r = storage::store_grants(*grants); !r) return std::unexpected(r.error());
  } else if (!scope_matches(grants->scope, digest)) {
    return zqp_common::fail("Trusted-device grants are out of sync; restart the host to synchronize");
  }
  if (storage::prune_grants(*grants, now_ms())) {
    if (auto r = storage::store_grants(*grants); !r) return std::unexpected(r.error());
  }
  return grants;
}

namespace detail {
void set_clock(std::int64_t (*clock)()) { clock_override.store(clock); }
void set_throttle_clock(zqp_common::config::LogThrottle::Clock clock) { throttle_clock_override.store(clock); }
}  // namespace detail

}  // namespace libkelvoran::trusted_devices

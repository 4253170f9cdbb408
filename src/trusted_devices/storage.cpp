#include "trusted_devices/storage.h"

#include <algorithm>
#include <exception>
#include <limits>

#include <sodium.h>

#include "base64.h"
#include "config/config2.h"
#include "ipc/json/reader.h"
#include "ipc/json/writer.h"
#include "log.h"
#include "password_security.h"
#include "trusted_devices/config.h"

namespace libkelvoran::trusted_devices::storage {

namespace {

constexpr std::string_view TARGET = "libkelvoran::trusted_devices::storage";

namespace ps = zqp_common::password_security;
using ipc::json::Reader;
using zqp_common::Result;
using zqp_common::fail;

struct Lock {
  std::mutex mutex;
  bool poisoned = false;  // guarded by mutex; never cleared
};

Lock& storage_lock() {
  static auto* lock = new Lock;
  return *lock;
}

zqp_common::config::LogThrottle& unreadable_throttle() {
  static auto& t = new_throttle();
  return t;
}

// ---- reading. Each reader gives false on any failure: the caller has one
// message for all of them, and the reader's own error is not kept.

bool read_value(Reader& r, std::int64_t& out) {
  auto v = r.read_i64();  // refuses fractions, exponents and what does not fit
  if (v) out = *v;
  return v.has_value();
}

bool read_value(Reader& r, bool& out) {
  auto v = r.read_bool();
  if (v) out = *v;
  return v.has_value();
}

bool read_value(Reader& r, std::string& out) {
  auto v = r.read_string();
  if (v) out = std::move(*v);
  return v.has_value();
}

// A JSON array of plain integers 0..255: `put(i, &byte)` takes each, then
// `put(count, nullptr)` says whether the count is right.
template <class Put>
bool read_bytes(Reader& r, Put&& put) {
  if (!r.begin_array("a byte array")) return false;
  bool first = true;
  for (std::size_t i = 0;; ++i) {
    auto more = r.next_element(first);
    if (!more) return false;
    if (!*more) return put(i, nullptr);
    std::uint8_t b;
    if (!r.try_small_byte(b) || !put(i, &b)) return false;
  }
}

bool read_value(Reader& r, Digest& out) {
  return read_bytes(r, [&](std::size_t i, const std::uint8_t* b) {
    if (!b) return i == out.size();
    if (i == out.size()) return false;
    out[i] = *b;
    return true;
  });
}

bool read_value(Reader& r, std::vector<std::uint8_t>& out) {
  out.clear();
  return read_bytes(r, [&](std::size_t, const std::uint8_t* b) {
    if (b) out.push_back(*b);
    return true;
  });
}

// Optional values: null reads as absent.
template <class T>
bool read_value(Reader& r, std::optional<T>& out) {
  if (r.peek() == 'n') {
    out.reset();
    return r.read_null().has_value();
  }
  return read_value(r, out.emplace());
}

// Reads an object with the named fields (any order, unknown keys skipped,
// no key twice) or the array of its values in field order, `min`..`names`
// values long. `field(i)` reads the value of field i.
template <std::size_t N, class F>
bool read_fields(Reader& r, const std::array<std::string_view, N>& names, std::uint64_t required, std::size_t min,
                 F&& field) {
  const int c = r.peek();
  if (c == '{') {
    if (!r.begin_object("an object")) return false;
    ipc::json::FieldSet seen;
    std::vector<std::string> unknown;  // a key twice fails, listed or not
    bool first = true;
    std::string_view key;
    while (true) {
      auto more = r.next_key(first, key);
      if (!more) return false;
      if (!*more) break;
      const auto it = std::find(names.begin(), names.end(), key);
      if (it == names.end()) {
        if (std::find(unknown.begin(), unknown.end(), key) != unknown.end()) return false;
        unknown.emplace_back(key);
        if (!r.skip_value()) return false;
        continue;
      }
      const int i = static_cast<int>(it - names.begin());
      if (!seen.mark(i) || !field(i)) return false;
    }
    for (std::size_t i = 0; i < N; ++i)
      if ((required >> i & 1) && !seen.has(static_cast<int>(i))) return false;
    return true;
  }
  if (c == '[') {
    if (!r.begin_array("an array")) return false;
    bool first = true;
    for (std::size_t i = 0;; ++i) {
      auto more = r.next_element(first);
      if (!more) return false;
      if (!*more) return i >= min;
      if (i == N || !field(static_cast<int>(i))) return false;
    }
  }
  return false;
}

bool read_value(Reader& r, DeviceInfo& info) {
  static constexpr std::array<std::string_view, 5> names{"time", "expires_at", "id", "name", "platform"};
  return read_fields(r, names, 0b11101, 5, [&](int i) {
    switch (i) {
      case 0: return read_value(r, info.time);
      case 1: return read_value(r, info.expires_at);
      case 2: return read_value(r, info.id);
      case 3: return read_value(r, info.name);
      default: return read_value(r, info.platform);
    }
  });
}

bool read_value(Reader& r, Record& rec) {
  static constexpr std::array<std::string_view, 4> names{"verifier", "info", "legacy", "origin"};
  return read_fields(r, names, 0b0011, 2, [&](int i) {
    switch (i) {
      case 0: return read_value(r, rec.verifier);
      case 1: return read_value(r, rec.info);
      case 2: return read_value(r, rec.legacy);
      default: return read_value(r, rec.origin);
    }
  });
}

template <class T, class ReadOne>
bool read_list(Reader& r, std::vector<T>& out, ReadOne&& read_one) {
  if (!r.begin_array("a list")) return false;
  out.clear();
  bool first = true;
  while (true) {
    auto more = r.next_element(first);
    if (!more) return false;
    if (!*more) return true;
    if (!read_one(out.emplace_back())) return false;
  }
}

bool read_value(Reader& r, Grants& g) {
  static constexpr std::array<std::string_view, 3> names{"scope", "generation", "records"};
  return read_fields(r, names, 0b110, 3, [&](int i) {
    switch (i) {
      case 0: return read_value(r, g.scope);
      case 1: return read_value(r, g.generation);
      default: return read_list(r, g.records, [&](Record& rec) { return read_value(r, rec); });
    }
  });
}

// Only the object form, with the device information at the same level.
bool read_value(Reader& r, LegacyDevice& d) {
  static constexpr std::array<std::string_view, 6> names{"hwid", "time", "expires_at", "id", "name", "platform"};
  if (r.peek() != '{') return false;
  return read_fields(r, names, 0b111011, 6, [&](int i) {
    switch (i) {
      case 0: return read_value(r, d.hwid);
      case 1: return read_value(r, d.info.time);
      case 2: return read_value(r, d.info.expires_at);
      case 3: return read_value(r, d.info.id);
      case 4: return read_value(r, d.info.name);
      default: return read_value(r, d.info.platform);
    }
  });
}

// ---- writing.

void write_info(ipc::json::Writer& w, const DeviceInfo& info) {
  w.begin_object();
  w.key("time");
  w.i64(info.time);
  w.key("expires_at");
  if (info.expires_at) {
    w.i64(*info.expires_at);
  } else {
    w.null();
  }
  w.key("id");
  w.string(info.id);
  w.key("name");
  w.string(info.name);
  w.key("platform");
  w.string(info.platform);
  w.end_object();
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

zqp_common::config::Config2 trust_fields(std::optional<std::string> v2) {
  zqp_common::config::Config2 record;
  if (v2) record.trusted_devices_v2 = zqp_common::config::TomlValue(std::move(*v2));
  return record;
}

}  // namespace

// ---- lock

StorageGuard::StorageGuard(std::unique_lock<std::mutex> lock, int unwinding)
    : lock_(std::move(lock)), unwinding_(unwinding) {}

StorageGuard::~StorageGuard() {
  if (lock_.owns_lock() && std::uncaught_exceptions() > unwinding_) storage_lock().poisoned = true;
}

Result<StorageGuard> lock_storage() {
  auto& l = storage_lock();
  std::unique_lock lock(l.mutex);
  if (l.poisoned) return fail("Trusted-device storage lock is poisoned");  // released on return
  return StorageGuard(std::move(lock), std::uncaught_exceptions());
}

// ---- format

std::string grants_json(const Grants& g) {
  ipc::json::Writer w(106 + g.records.size() * 400);
  w.begin_object();
  w.key("scope");
  if (g.scope) {
    w.bytes(*g.scope);
  } else {
    w.null();
  }
  w.key("generation");
  w.bytes(g.generation);
  w.key("records");
  w.begin_array();
  for (const auto& r : g.records) {
    w.element();
    w.begin_object();
    w.key("verifier");
    w.bytes(r.verifier);
    w.key("info");
    write_info(w, r.info);
    w.key("legacy");
    w.boolean(r.legacy);
    if (r.origin) {
      w.key("origin");
      w.bytes(*r.origin);
    }
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return std::move(w.buffer());
}

Result<Grants> parse_grants_json(std::string_view text) {
  Reader r(text);
  Grants g;
  if (!read_value(r, g) || !r.finish()) return fail("Invalid trusted-device grants");
  return g;
}

Result<std::vector<LegacyDevice>> parse_legacy_json(std::string_view text) {
  Reader r(text);
  std::vector<LegacyDevice> out;
  if (!read_list(r, out, [&](LegacyDevice& d) { return read_value(r, d); }) || !r.finish())
    return fail("Invalid legacy trusted devices");
  return out;
}

Result<std::string> encode_grants(const Grants& grants) {
  std::string json = grants_json(grants);
  auto sealed = ps::symmetric_crypt(bytes_of(json), true);
  sodium_memzero(json.data(), json.size());
  if (!sealed) return fail("Could not encrypt trusted-device grants");
  return std::string(ps::ENCRYPTED_TAG) + zqp_common::base64::encode(*sealed);
}

Result<Grants> decode_grants(std::string_view stored) {
  if (!stored.starts_with(ps::ENCRYPTED_TAG)) return fail("Invalid encrypted trusted-device grants");
  auto sealed = zqp_common::base64::decode(stored.substr(ps::ENCRYPTED_TAG.size()));
  if (!sealed) return fail("Invalid encrypted trusted-device grants");
  auto plain = ps::symmetric_crypt(*sealed, false);
  if (!plain) return fail("Could not decrypt trusted-device grants");
  auto g = parse_grants_json(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
  sodium_memzero(plain->data(), plain->size());
  return g;
}

Result<std::vector<LegacyDevice>> decode_legacy_devices(std::string_view legacy) {
  auto d = ps::decrypt_stored_str(legacy, ps::ENCRYPTED_TAG);
  if (!d.decrypted) return fail("Could not decrypt legacy trusted devices");
  return parse_legacy_json(d.text);
}

std::string legacy_verifier_text(const LegacyDevice& device) {
  ipc::json::Writer w(64 + device.hwid.size() * 4);
  w.begin_array();
  w.element();
  w.bytes(device.hwid);
  w.element();
  w.string(device.info.id);
  w.element();
  w.string(device.info.name);
  w.element();
  w.string(device.info.platform);
  w.end_array();
  return std::move(w.buffer());
}

std::optional<Digest> legacy_verifier(const LegacyDevice& device) {
  if (device.hwid.empty()) return std::nullopt;
  return sha256(legacy_verifier_text(device));
}

// ---- operations

Result<void> store_grants(const Grants& grants) {
  auto text = encode_grants(grants);
  if (!text) return std::unexpected(text.error());
  return zqp_common::config::Config2::store_trusted_devices_on_disk(trust_fields(std::move(*text)));
}

Result<void> reset_grants(Grants& grants, const std::optional<Digest>& scope) {
  if (sodium_init() < 0) return fail("Could not initialize secure random generation");
  randombytes_buf(grants.generation.data(), grants.generation.size());
  grants.records.clear();
  grants.scope = scope;
  return {};
}

bool prune_grants(Grants& grants, std::int64_t now) {
  auto& records = grants.records;
  const std::size_t before = records.size();
  std::erase_if(records, [&](const Record& r) { return !is_valid(r, now); });
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return a.info.time < b.info.time; });
  std::size_t surplus = static_cast<std::size_t>(
      std::count_if(records.begin(), records.end(), [](const Record& r) { return !r.legacy; }));
  surplus = surplus > MAX_RECORDS ? surplus - MAX_RECORDS : 0;
  // The oldest come first: drop non-legacy records from the front.
  std::erase_if(records, [&](const Record& r) {
    if (surplus == 0 || r.legacy) return false;
    --surplus;
    return true;
  });
  return records.size() != before;
}

bool apply_expiration_policy(Grants& grants, std::uint32_t days, std::int64_t now) {
  bool changed = prune_grants(grants, now);
  const std::int64_t limit = expiry_after(days, now);
  for (auto& r : grants.records) {
    auto& e = r.info.expires_at;
    const bool shorten = days != 0 ? (*e == 0 || *e > limit) : *e != 0;  // pruned: every expiry is present
    if (shorten) {
      e = limit;
      changed = true;
    }
  }
  return changed;
}

Result<void> migrate_legacy_devices(Grants& grants, std::string_view legacy, std::uint32_t days) {
  auto devices = decode_legacy_devices(legacy);
  if (!devices) return std::unexpected(devices.error());
  const std::int64_t now = now_ms();
  std::vector<Digest> ids;
  ids.reserve(grants.records.size() + devices->size());
  for (const auto& r : grants.records) ids.push_back(record_id(r));
  for (auto& d : *devices) {
    const auto verifier = legacy_verifier(d);
    if (!verifier) continue;
    std::int64_t expiry;
    if (d.info.expires_at) {
      expiry = *d.info.expires_at;
    } else {
      constexpr auto max = std::numeric_limits<std::int64_t>::max();
      expiry = d.info.time > max - LEGACY_LIFETIME_MS ? max : d.info.time + LEGACY_LIFETIME_MS;
    }
    if (now < d.info.time || (expiry != 0 && now >= expiry)) continue;
    const Digest id = sha256(*verifier);
    if (std::any_of(ids.begin(), ids.end(), [&](const Digest& x) { return digests_equal(x, id); })) continue;
    ids.push_back(id);
    Record rec;
    rec.verifier = *verifier;
    rec.info = std::move(d.info);
    rec.info.expires_at = expiry;
    rec.legacy = true;
    grants.records.push_back(std::move(rec));
  }
  apply_expiration_policy(grants, days, now);
  return {};
}

Result<bool> grants_on_disk() {
  auto v2 = zqp_common::config::Config2::has_trusted_devices_v2_on_disk();
  if (!v2) return v2;
  if (*v2) return true;
  auto fields = zqp_common::config::Config2::read_trusted_devices_on_disk();
  if (!fields) return std::unexpected(fields.error());
  return !fields->second.empty();
}

Result<Grants> load_grants() {
  auto fields = zqp_common::config::Config2::read_trusted_devices_on_disk();
  if (!fields) return std::unexpected(fields.error());
  const auto& [stored, legacy] = *fields;
  Grants grants;
  if (!stored.empty()) {
    auto decoded = decode_grants(stored);
    if (!decoded) {
      zqp_common::config::log_throttled(unreadable_throttle(), zqp_common::log::Level::Warn, TARGET,
                                        "Revoking unreadable trusted-device grants: {}", decoded.error().message);
      zqp_common::config::Config2 emptied;  // legacy empty, store field absent
      if (auto r = zqp_common::config::Config2::store_trusted_devices_on_disk(emptied); !r)
        return std::unexpected(r.error());
      return Grants{};
    }
    grants = std::move(*decoded);
  }
  if (legacy.empty()) return grants;
  auto scope = config::read_auth_scope();
  if (!scope) return std::unexpected(scope.error());
  if (stored.empty()) {
    if (auto r = reset_grants(grants, scope->digest); !r) return std::unexpected(r.error());
  }
  if (scope_matches(grants.scope, scope->digest)) {
    if (auto r = migrate_legacy_devices(grants, legacy, scope->expiration_days); !r) return std::unexpected(r.error());
  }
  // Either way the legacy field goes: migrated, or dropped next to a store of another scope.
  if (auto r = store_grants(grants); !r) return std::unexpected(r.error());
  return grants;
}

}  // namespace libkelvoran::trusted_devices::storage

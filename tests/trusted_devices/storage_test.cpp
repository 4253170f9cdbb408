// Operations on the grant store: pruning, the lifetime policy, the load with
// its revocation and migration, and the storage lock.
#include <future>
#include <thread>

#include "password_security.h"
#include "support.h"
#include "support/capture_log.h"

namespace {

using namespace trusted_test;
using td::storage::apply_expiration_policy;
using td::storage::load_grants;
using td::storage::prune_grants;

constexpr std::int64_t DAY = td::DAY_MS;

std::vector<std::uint8_t> tags_of(const td::Grants& g) {
  std::vector<std::uint8_t> out;
  for (const auto& r : g.records) out.push_back(r.verifier[0]);
  return out;
}

std::string sealed_legacy(const std::string& plain) { return zqp_common::password_security::encrypt_stored_str(plain); }

std::string legacy_device(int hwid, std::int64_t time, std::string expires_at = "", std::string id = "") {
  std::string e = expires_at.empty() ? "" : R"(,"expires_at":)" + expires_at;
  return fmt::format(R"({{"hwid":[{}],"time":{}{},"id":"{}","name":"n","platform":"p"}})", hwid, time, e,
                     id.empty() ? std::to_string(hwid) : id);
}

TEST(GrantPruning, DropsInvalidAndKeepsTheNewest128) {
  const std::int64_t t = 1'000'000;
  td::Grants g;
  g.records = {grant(t + 1, 0, 1), grant(t - 1, std::nullopt, 2), grant(t - 5, t, 3), grant(t - 5, t + 1, 4),
               grant(t, 0, 5)};
  EXPECT_TRUE(prune_grants(g, t));
  EXPECT_EQ(tags_of(g), (std::vector<std::uint8_t>{4, 5}));
  EXPECT_FALSE(prune_grants(g, t));

  // 130 current grants and 5 legacy ones, out of time order.
  td::Grants many;
  for (int i = 0; i < 130; ++i) many.records.push_back(grant(t - 1000 + (i * 37) % 130, 0, static_cast<std::uint8_t>(i)));
  for (int i = 0; i < 5; ++i) many.records.push_back(grant(t - 2000 + i, 0, static_cast<std::uint8_t>(200 + i), true));
  EXPECT_TRUE(prune_grants(many, t));
  ASSERT_EQ(many.records.size(), 133u);
  EXPECT_EQ(std::count_if(many.records.begin(), many.records.end(), [](auto& r) { return r.legacy; }), 5);
  EXPECT_TRUE(std::is_sorted(many.records.begin(), many.records.end(),
                             [](auto& a, auto& b) { return a.info.time < b.info.time; }));
  // The two oldest current grants (times t-1000 and t-999) went.
  for (const auto& r : many.records) EXPECT_TRUE(r.legacy || r.info.time >= t - 998);
}

TEST(GrantPruning, LifetimePolicy) {
  const std::int64_t t = 50 * DAY;
  struct Case {
    std::uint32_t days;
    std::int64_t expires_at, expected;
  } cases[] = {
      {7, 0, t + 7 * DAY},          {7, t + 30 * DAY, t + 7 * DAY}, {7, t + DAY, t + DAY},
      {0, t + DAY, 0},              {0, 0, 0},                      {90, t + 7 * DAY, t + 7 * DAY},
  };
  for (const auto& c : cases) {
    td::Grants g;
    g.records = {grant(t - DAY, c.expires_at, 1)};
    EXPECT_EQ(apply_expiration_policy(g, c.days, t), c.expires_at != c.expected) << c.days << " " << c.expires_at;
    EXPECT_EQ(g.records[0].info.expires_at, c.expected) << c.days << " " << c.expires_at;
  }
  td::Grants expired;
  expired.records = {grant(t - DAY, t - 1, 1)};
  EXPECT_TRUE(apply_expiration_policy(expired, 0, t));
  EXPECT_TRUE(expired.records.empty());
  EXPECT_EQ(td::expiry_after(7, std::numeric_limits<std::int64_t>::max() - 5), std::numeric_limits<std::int64_t>::max());
}

using GrantLoad = TrustedDevices;

TEST_F(GrantLoad, BothFieldsEmptyGiveTheEmptyStoreAndWriteNothing) {
  auto g = load_grants();
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_EQ(*g, td::Grants{});
  EXPECT_FALSE(std::filesystem::exists(cfg::config_file_path("2")));
  auto on_disk = td::storage::grants_on_disk();
  ASSERT_TRUE(on_disk);
  EXPECT_FALSE(*on_disk);
}

TEST_F(GrantLoad, UnreadableStoreIsRevokedWithOneThrottledWarning) {
  qexa_test::CaptureLog log;
  const std::string legacy = sealed_legacy(fmt::format("[{}]", legacy_device(1, now - DAY)));
  for (const std::string text : {"0", "00", "00%%%", "00YWJj"}) {
    put_fields(text, legacy);
    auto g = load_grants();
    ASSERT_TRUE(g) << text << ": " << g.error().message;
    EXPECT_EQ(*g, td::Grants{}) << text;
    EXPECT_EQ(fields_on_disk(), (std::pair<std::string, std::string>{"", ""})) << text;
    auto has = cfg::Config2::has_trusted_devices_v2_on_disk();
    EXPECT_TRUE(has && !*has) << text;  // the field itself is gone
  }
  auto warnings = [&] {
    std::vector<std::string> out;
    for (const auto& l : log.lines())
      if (l.target == "libkelvoran::trusted_devices::storage") out.push_back(l.message);
    return out;
  };
  EXPECT_EQ(warnings(), (std::vector<std::string>{"Revoking unreadable trusted-device grants: "
                                                  "Invalid encrypted trusted-device grants"}));
  uptime_s += 30;
  put_fields("0");
  ASSERT_TRUE(load_grants());
  ASSERT_EQ(warnings().size(), 2u);
  EXPECT_EQ(warnings()[1], "Revoking unreadable trusted-device grants: Invalid encrypted trusted-device grants (x4)");
}

TEST_F(GrantLoad, LegacyListStates) {
  enable_two_factor();
  const td::Digest scope = current_digest();
  const std::string one = legacy_device(1, now - DAY, "0");

  // Legacy only: a fresh store of the current scope with the migrated device.
  put_fields(std::nullopt, sealed_legacy("[" + one + "]"));
  auto fresh = load_grants();
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_EQ(fresh->scope, scope);
  EXPECT_NE(fresh->generation, td::Digest{});
  ASSERT_EQ(fresh->records.size(), 1u);
  EXPECT_TRUE(fresh->records[0].legacy);
  EXPECT_FALSE(fresh->records[0].origin);
  EXPECT_EQ(fresh->records[0].info.expires_at, now + 90 * DAY);  // bounded by the default lifetime
  EXPECT_EQ(fields_on_disk().second, "");
  EXPECT_EQ(stored_grants(), *fresh);

  // Store of the current scope and a legacy list: appended once, a device
  // already trusted (or listed twice) is skipped.
  const std::string two = legacy_device(2, now - 2 * DAY, "0");
  put_fields(fields_on_disk().first, sealed_legacy("[" + one + "," + two + "," + two + "]"));
  auto appended = load_grants();
  ASSERT_TRUE(appended);
  EXPECT_EQ(appended->generation, fresh->generation);
  ASSERT_EQ(appended->records.size(), 2u);
  EXPECT_EQ(appended->records[0].info.id, "2");  // sorted by time
  EXPECT_EQ(fields_on_disk().second, "");

  // A store of another scope: written back unchanged, the legacy list dropped.
  td::Grants other;
  other.scope = digest_of(77);
  other.records = {grant(now - DAY, 0, 5)};
  ASSERT_TRUE(td::storage::store_grants(other));
  put_fields(fields_on_disk().first, sealed_legacy("[" + one + "]"));
  auto kept = load_grants();
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, other);
  EXPECT_EQ(stored_grants(), other);
  EXPECT_EQ(fields_on_disk().second, "");

  // A legacy field in plain JSON fails every load and stays.
  put_fields(std::nullopt, "[" + one + "]");
  for (int i = 0; i < 2; ++i) {
    auto failed = load_grants();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Could not decrypt legacy trusted devices");
  }
  EXPECT_EQ(fields_on_disk().second, "[" + one + "]");

  // The scope unreadable while a legacy list waits: the load fails, nothing written.
  put_fields(std::nullopt, sealed_legacy("[" + one + "]"));
  desync_identity_file();
  auto unsynced = load_grants();
  ASSERT_FALSE(unsynced);
  EXPECT_EQ(unsynced.error().message,
            "Trusted-device authentication settings are out of sync; reconnect after configuration sync");
  EXPECT_FALSE(fields_on_disk().second.empty());
}

TEST_F(GrantLoad, MigrationRules) {
  struct Case {
    std::string lifetime;
    std::vector<std::string> devices;
    std::vector<std::optional<std::int64_t>> expiries;  // of the migrated records, in time order
  } cases[] = {
      // Empty hwid, a time in the future, no expiry and older than 90 days: none migrates.
      {"", {R"({"hwid":[],"time":1,"expires_at":0,"id":"x","name":"n","platform":"p"})",
            legacy_device(1, now + 1, "0"), legacy_device(2, now - 91 * DAY)}, {}},
      {"", {legacy_device(3, now - 89 * DAY)}, {now + DAY}},  // 90 days after its time
      {"", {legacy_device(4, now - DAY, std::to_string(now))}, {}},  // expired now
      {"0", {legacy_device(5, now - DAY, std::to_string(now + DAY)), legacy_device(6, now - 2 * DAY, "0")}, {0, 0}},
      {"7", {legacy_device(7, now - DAY, "0")}, {now + 604'800'000}},
      {"7", {legacy_device(8, now - DAY, "0"), legacy_device(8, now - DAY, "0")}, {now + 7 * DAY}},  // listed twice
  };
  for (const auto& c : cases) {
    enable_two_factor(c.lifetime);
    std::string list = "[";
    for (const auto& d : c.devices) list += (list.size() > 1 ? "," : "") + d;
    put_fields(std::nullopt, sealed_legacy(list + "]"));
    auto g = load_grants();
    ASSERT_TRUE(g) << list << ": " << g.error().message;
    std::vector<std::optional<std::int64_t>> expiries;
    for (const auto& r : g->records) expiries.push_back(r.info.expires_at);
    EXPECT_EQ(expiries, c.expiries) << list;
    // The store is written and the legacy field cleared, migrated or not.
    EXPECT_FALSE(fields_on_disk().first.empty()) << list;
    EXPECT_EQ(fields_on_disk().second, "") << list;
    put_fields(std::nullopt);
  }
}

TEST_F(GrantLoad, NullExpiryIsKeptByALoadAndDroppedByPruning) {
  auto g = store_current({grant(now - DAY, std::nullopt, 1), grant(now - DAY, 0, 2)});
  auto loaded = load_grants();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, g);
  EXPECT_TRUE(prune_grants(*loaded, now));
  EXPECT_EQ(tags_of(*loaded), (std::vector<std::uint8_t>{2}));
}

TEST(StorageLock, WaitsForTheHolder) {
  auto first = td::storage::lock_storage();
  ASSERT_TRUE(first);
  std::atomic<bool> taken{false};
  std::thread other([&] {
    auto second = td::storage::lock_storage();
    EXPECT_TRUE(second);
    taken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(taken);
  { auto release = std::move(*first); }
  other.join();
  EXPECT_TRUE(taken);
}

TEST(StorageLock, HolderEndingByAnExceptionPoisonsItForGood) {
  // Taken and released while unwinding already: no poison.
  try {
    struct TakesWhileUnwinding {
      ~TakesWhileUnwinding() { EXPECT_TRUE(td::storage::lock_storage()); }
    } t;
    throw std::runtime_error("earlier failure");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(td::storage::lock_storage());

  std::thread holder([] {
    try {
      auto guard = td::storage::lock_storage();
      ASSERT_TRUE(guard);
      throw std::runtime_error("task failed");
    } catch (const std::runtime_error&) {
    }
  });
  holder.join();
  for (int i = 0; i < 2; ++i) {
    auto again = td::storage::lock_storage();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "Trusted-device storage lock is poisoned");
  }
  // The failed attempt released the mutex: another thread gets the same answer, not a hang.
  auto other = std::async(std::launch::async, [] { return td::storage::lock_storage().has_value(); });
  EXPECT_FALSE(other.get());
}

}  // namespace

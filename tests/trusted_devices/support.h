// Helpers of the trusted-device tests: a temporary home with fresh records,
// a controllable clock, grants made to order and the two trust fields.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "config/config2.h"
#include "config/identity.h"
#include "config/paths.h"
#include "config/settings.h"
#include "process.h"
#include "support/temp_dir.h"
#include "trusted_devices/authority.h"
#include "trusted_devices/config.h"
#include "trusted_devices/storage.h"

namespace trusted_test {

namespace td = libkelvoran::trusted_devices;
namespace cfg = zqp_common::config;

// The fixed time of the tests' clock, and the throttle clock they drive.
inline std::atomic<std::int64_t> now{1'700'000'000'000};
inline std::atomic<std::int64_t> uptime_s{1'000'000};
inline std::int64_t fake_now() { return now.load(); }
inline std::chrono::nanoseconds fake_uptime() { return std::chrono::seconds(uptime_s.load()); }

inline td::Digest digest_of(std::uint8_t tag) {
  td::Digest d;
  d.fill(tag);
  return d;
}

inline td::Record grant(std::int64_t time, std::optional<std::int64_t> expires_at, std::uint8_t tag,
                        bool legacy = false, std::optional<td::Digest> origin = std::nullopt) {
  td::Record r;
  r.verifier = digest_of(tag);
  r.info = {time, expires_at, "id-" + std::to_string(tag), "name " + std::to_string(tag), "macOS"};
  r.legacy = legacy;
  r.origin = origin;
  return r;
}

// (store text, legacy text) of the Config2 file.
inline std::pair<std::string, std::string> fields_on_disk() {
  auto f = cfg::Config2::read_trusted_devices_on_disk();
  EXPECT_TRUE(f) << f.error().message;
  return f ? *f : std::pair<std::string, std::string>{};
}

// Writes both trust fields as given (nullopt: the store field absent).
inline void put_fields(std::optional<std::string> store, std::string legacy = "") {
  cfg::Config2 r;
  if (store) r.trusted_devices_v2 = cfg::TomlValue(std::move(*store));
  r.trusted_devices = std::move(legacy);
  auto w = cfg::Config2::store_trusted_devices_on_disk(r);
  ASSERT_TRUE(w) << w.error().message;
}

inline td::Grants stored_grants() {
  auto text = fields_on_disk().first;
  EXPECT_FALSE(text.empty());
  auto g = td::storage::decode_grants(text);
  EXPECT_TRUE(g) << g.error().message;
  return g ? *g : td::Grants{};
}

inline td::Digest current_digest() {
  auto s = td::config::read_auth_scope();
  EXPECT_TRUE(s) << s.error().message;
  return s ? s->digest : td::Digest{};
}

// Stores `records` under the current scope.
inline td::Grants store_current(std::vector<td::Record> records) {
  td::Grants g;
  EXPECT_TRUE(td::storage::reset_grants(g, current_digest()));
  g.records = std::move(records);
  EXPECT_TRUE(td::storage::store_grants(g));
  return g;
}

// The machine key of the sealed texts comes from a fixed platform UUID; other
// tools run for real.
inline void use_fixed_machine_uid() {
  zqp_common::process::set_runner([](const std::string& program, const std::vector<std::string>& args) {
    if (program == "ioreg")
      return zqp_common::Result<zqp_common::process::CommandOutput>(
          zqp_common::process::CommandOutput{0, "\"IOPlatformUUID\" = \"5A0C1E2B-0D35-4F43-9E1A-7C3B2D1E0F99\"\n", ""});
    return zqp_common::process::run_child(program, args);
  });
}

struct FixedMachineUid : ::testing::Environment {
  void SetUp() override { use_fixed_machine_uid(); }
};
inline ::testing::Environment* const fixed_machine_uid = ::testing::AddGlobalTestEnvironment(new FixedMachineUid);

// A temporary home, empty records and option layers, the fixed clocks.
class TrustedDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg::OVERRIDE_SETTINGS().set({});
    cfg::DEFAULT_SETTINGS().set(cfg::builtin_default_settings());
    cfg::BUILTIN_SETTINGS().set({});
    cfg::PRESET_CREDENTIALS().set({});
    cfg::CURRENT_CONFIG().set(cfg::Config::load());
    cfg::CURRENT_CONFIG2().set(cfg::Config2::load());
    td::detail::set_clock(&fake_now);
    td::detail::set_throttle_clock(&fake_uptime);
    // Every throttle of an earlier test is due again.
    uptime_s += 3600;
  }
  void TearDown() override {
    td::detail::set_clock(nullptr);
    td::detail::set_throttle_clock(nullptr);
  }
  // Two-factor authentication on, as renewing needs it.
  static void enable_two_factor(std::string lifetime = "") {
    cfg::OptionMap o{{"2fa", "otp-secret"}};
    if (!lifetime.empty()) o["trusted-device-expiration-days"] = lifetime;
    cfg::Config2::set_options(o);
  }
  // Changes the identity file behind the process's back: memory and disk disagree.
  static void desync_identity_file() {
    cfg::Config c = cfg::Config::clone_current();
    c.salt += "-changed-on-disk";
    c.store();
  }

  qexa_test::TempHome home_;
};

}  // namespace trusted_test

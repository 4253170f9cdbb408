// A full grant store of 128 grants: load, check against the scope and store
// (decrypt, parse, prune, encode, seal, write), next to a plain load of the
// same server settings file and to the same cycle without the file.
#include <filesystem>
#include <stdlib.h>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "config/config2.h"
#include "config/identity.h"
#include "config/paths.h"
#include "process.h"
#include "trusted_devices/authority.h"
#include "trusted_devices/config.h"
#include "trusted_devices/storage.h"

namespace td = libkelvoran::trusted_devices;
namespace cfg = zqp_common::config;

namespace {

// A temporary home holding a Config2 file with 128 current grants.
struct Fixture {
  std::string home;
  td::Digest digest{};
  std::string stored;

  Fixture() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/bench_trusted_devices.XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    home = dir;
    // HOME has to point at the temporary folder before the first config call below, so that the
    // settings file is made there.
    setenv("HOME", dir, 1);
    // Stands in for running programs: whatever the command, the answer is this fixed output with
    // exit code 0, so no child process adds to the timings.
    zqp_common::process::set_runner([](const std::string&, const std::vector<std::string>&) {
      return zqp_common::Result<zqp_common::process::CommandOutput>(
          zqp_common::process::CommandOutput{0, "\"IOPlatformUUID\" = \"5A0C1E2B-0D35-4F43-9E1A-7C3B2D1E0F99\"\n", ""});
    });
    // Set before the scope is read, since the digest taken next is the one the grants are stored
    // and later loaded under.
    cfg::Config2::set_options({{"2fa", "otp-secret"}, {"trusted-device-expiration-days", "30"}});
    digest = td::config::read_auth_scope()->digest;
    td::Grants g;
    (void)td::storage::reset_grants(g, digest);
    const std::int64_t now = td::now_ms();
    for (int i = 0; i < 128; ++i) {
      td::Record r;
      r.verifier.fill(static_cast<std::uint8_t>(i));
      // The origin differs from the verifier in its first byte alone: for i = 5 the verifier is
      // all 0x05 and the origin starts with 0xfa.
      r.origin = r.verifier;
      (*r.origin)[0] ^= 0xff;
      // From one day ago (plus i ms) to 20 days ahead, a span inside the 30 days set above, so
      // that pruning keeps all 128 records.
      r.info = {now - 86'400'000 + i, now + 20 * 86'400'000LL, std::to_string(100000000 + i), "MacBook Pro of someone",
                "Mac OS"};
      g.records.push_back(std::move(r));
    }
    (void)td::storage::store_grants(g);
    stored = *td::storage::encode_grants(g);
  }
  ~Fixture() { std::filesystem::remove_all(home); }
};

// Built on the first call and shared by the benchmarks, which call it ahead of their loops to keep
// the setup untimed.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Config2Load(benchmark::State& state) {
  const auto path = cfg::config_file_path("2");
  fixture();
  for (auto _ : state) benchmark::DoNotOptimize(cfg::Config2::load_from_path(path));
}
BENCHMARK(BM_Config2Load);

void BM_GrantsLoadCheckStore128(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // Held until the end of the pass, so that load and store form one locked step; taking and
    // releasing the lock is timed too.
    auto guard = td::storage::lock_storage();
    auto g = td::load_current_grants(f.digest);
    if (!g || g->records.size() != 128) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(td::storage::store_grants(*g));
  }
}
BENCHMARK(BM_GrantsLoadCheckStore128);

void BM_GrantsDecodePruneEncode128(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // Decoded afresh in each pass, because pruning works on the decoded grants in place while the
    // stored text stays as it was.
    auto g = td::storage::decode_grants(f.stored);
    td::storage::prune_grants(*g, td::now_ms());
    benchmark::DoNotOptimize(td::storage::encode_grants(*g));
  }
}
BENCHMARK(BM_GrantsDecodePruneEncode128);

}  // namespace

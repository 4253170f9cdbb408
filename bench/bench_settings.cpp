// Costs that every caller pays often: one fingerprint after the first (one
// SHA-512 and two AES blocks) and one option read through the three layers.
#include <string>

#include <benchmark/benchmark.h>

#include "config/config2.h"
#include "fingerprint.h"
#include "fingerprint_key.h"

using namespace zqp_common;

static void BM_FingerprintOf(benchmark::State& state) {
  const std::string s = "\nLEApple M132048808macosaarch64123456789A1B2C3D4E5F6";
  for (auto _ : state) benchmark::DoNotOptimize(fingerprint::fingerprint_of(s, fingerprint::FINGERPRINT_KEY));
}
BENCHMARK(BM_FingerprintOf);

static void BM_GetOption(benchmark::State& state) {
  config::OptionMap options;
  for (int i = 0; i < 200; ++i) options["option-" + std::to_string(i)] = "value";
  config::Config2 c;
  c.options = options;
  config::CURRENT_CONFIG2().set(std::move(c));
  for (auto _ : state) benchmark::DoNotOptimize(config::Config2::get_option("option-150"));
}
BENCHMARK(BM_GetOption);

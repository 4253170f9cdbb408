// Side-by-side timing for the IPC benchmarks: our code and its baseline run
// in alternating batches inside one benchmark iteration, so that load from
// other processes falls on both alike and their ratio stays meaningful.
// Each benchmark reports "ours_ns" and "base_ns" per call and "ratio" as
// defined by its label; `bash scripts/bench` lists every "ratio" at the end.
#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>

#include <benchmark/benchmark.h>

namespace ipc_bench {

// The calling thread's CPU time, for rows whose both sides run on that
// thread alone: on a loaded machine a batch that the scheduler suspends is
// not charged the time it waited, which wall time charges to whichever side
// was running (a suspension lasts milliseconds, a batch 50 µs). What the load
// does to the caches and the memory still falls on both sides.
struct ThreadCpuClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ThreadCpuClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return time_point(duration(static_cast<rep>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec));
  }
};

struct SideBySide {
  double ours_ns = 0;
  double base_ns = 0;
  long calls = 0;  // of ours
};

// Runs `ours` and `base` (each called without arguments) in batches of
// about 50 µs of `Clock`; the benchmark's own time is that of `ours` (manual
// time). Rows whose sides wait on other threads or processes keep the wall
// clock.
template <class Clock = std::chrono::steady_clock, class Ours, class Base>
SideBySide side_by_side(benchmark::State& state, Ours&& ours, Base&& base) {
  auto time_by = []<class C>(C, auto& f, long n) {
    const auto t0 = C::now();
    for (long i = 0; i < n; ++i) f();
    return std::chrono::duration<double, std::nano>(C::now() - t0).count();
  };
  auto time = [&](auto& f, long n) { return time_by(Clock{}, f, n); };
  // Each side gets a batch of its own size, so a baseline many times slower
  // than ours does not stretch the run by that factor.
  // The probe reads the wall clock, whose reading costs little next to one
  // call (the thread's CPU clock is a system call), so that a batch lasts
  // about 50 µs and a clock reading weighs alike on both sides.
  auto batch_of = [&](auto& f) {
    time(f, 1);  // warm
    const double probe = std::max(1.0, time_by(std::chrono::steady_clock{}, f, 1));
    return std::clamp(static_cast<long>(50'000.0 / probe), 1L, 100'000L);
  };
  const long ours_batch = batch_of(ours);
  const long base_batch = batch_of(base);
  double ours_total = 0, base_total = 0;
  long calls = 0, base_calls = 0;
  for (auto _ : state) {
    const double o = time(ours, ours_batch);
    ours_total += o;
    calls += ours_batch;
    // The baseline's batches keep pace with ours in time, not in number:
    // a baseline many times slower than ours then costs about as much time
    // as ours instead of stretching every row by its factor.
    if (base_total <= ours_total) {
      base_total += time(base, base_batch);
      base_calls += base_batch;
    }
    state.SetIterationTime(o * 1e-9);
  }
  SideBySide r;
  if (calls && base_calls) {
    r.ours_ns = ours_total / static_cast<double>(calls);
    r.base_ns = base_total / static_cast<double>(base_calls);
  }
  r.calls = calls;
  state.counters["ours_ns"] = r.ours_ns;
  state.counters["base_ns"] = r.base_ns;
  return r;
}

// "ratio" with the label that says what it is and what it should reach.
inline void report_ratio(benchmark::State& state, double ratio, const std::string& what) {
  state.counters["ratio"] = ratio;
  state.SetLabel(what);
}

}  // namespace ipc_bench

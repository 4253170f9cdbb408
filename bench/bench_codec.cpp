// Frame codec and stream cipher against their plain baselines, side by side
// in one run: a memcpy of the same bytes between page-aligned buffers (so the
// baseline never sits on the C library's copy cliff, see BytesMut), and raw
// secretbox calls on the same sizes. The "Fresh" rows repeat the codec's in a
// new process, where the allocator's first placements decide where copies land.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bytes_codec.h"
#include "ipc_compare.h"
#include "tcp/stream_cipher.h"

extern char** environ;

namespace {

using zqp_common::Bytes;
using zqp_common::BytesCodec;
using zqp_common::BytesMut;
using zqp_common::tcp::Key;
using zqp_common::tcp::Nonce;
using zqp_common::tcp::StreamCipher;

constexpr size_t OVERHEAD = zqp_common::tcp::SEAL_OVERHEAD;

std::vector<uint8_t> data_of(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + 7);
  return v;
}

Key bench_key() {
  Key k;
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i);
  return k;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (long n : {4L << 10, 64L << 10, 256L << 10, 1L << 20}) b->Arg(n);
}

// Page-aligned bytes: a copy between two of them is the copy at its best.
struct PageBuffer {
  explicit PageBuffer(size_t n) : bytes(static_cast<uint8_t*>(std::aligned_alloc(4096, (n + 4095) / 4096 * 4096))) {
    std::memset(bytes.get(), 0x5A, n);
  }
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> bytes;
};

// The copy that a codec row is measured against: the same source bytes into
// a buffer a whole number of cache lines away (off the cliff).
auto memcpy_of(std::shared_ptr<const void> keep, const uint8_t* src, size_t n) {
  auto dst = std::make_shared<PageBuffer>(n + 64);
  uint8_t* to = dst->bytes.get() + reinterpret_cast<uintptr_t>(src) % 64;
  return [keep, dst, to, src, n] {
    std::memcpy(to, src, n);
    benchmark::DoNotOptimize(to);
    benchmark::ClobberMemory();
  };
}

// Header and payload appended to a reused send buffer. The codec and its
// buffers live in the closure, as a stream's are its members (the baseline's
// pointers are in its closure too), so neither side reaches its state through
// one more pointer than the other.
struct Sides {
  std::function<void()> ours, base;
};

Sides encode_of(size_t n) {
  Bytes payload(data_of(n));
  const uint8_t* const source = payload.data();
  return {[payload, tx = BytesMut(n + 4), codec = BytesCodec()]() mutable {
    // As a sender reads it: whether the frame went in.
    const bool encoded = codec.encode(payload, tx).has_value();
    benchmark::DoNotOptimize(encoded);
    benchmark::DoNotOptimize(tx.data());
    benchmark::ClobberMemory();
    tx.clear();
  },
          memcpy_of(std::make_shared<Bytes>(payload), source, n)};
}

// The frame's bytes arrive in the receive buffer (the one copy any read
// makes), then the frame is cut from it without a copy.
Sides decode_of(size_t n) {
  auto wire = std::make_shared<BytesMut>();
  (void)BytesCodec().encode(Bytes(data_of(n)), *wire);
  const std::span<const uint8_t> bytes = wire->span();
  return {[bytes, wire, rx = BytesMut(wire->size()), codec = BytesCodec()]() mutable {
    rx.extend(bytes);
    // As the streams read: the whole-frame entry, then `decode` for the rest.
    BytesMut frame;
    if (!codec.decode_whole(rx, frame)) frame = std::move(**codec.decode(rx));
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  },
          memcpy_of(wire, wire->data(), wire->size())};
}

// One codec row: `of` makes both sides for the payload size.
void codec_row(benchmark::State& state, Sides (*of)(size_t), const char* label) {
  const size_t n = static_cast<size_t>(state.range(0));
  auto sides = of(n);
  const auto r = ipc_bench::side_by_side<ipc_bench::ThreadCpuClock>(state, sides.ours, sides.base);
  state.SetBytesProcessed(static_cast<int64_t>(r.calls * n));
  ipc_bench::report_ratio(state, r.base_ns / r.ours_ns, label);
}

void BM_Encode(benchmark::State& state) { codec_row(state, encode_of, "memcpy time / encode time, goal >= 0.9"); }
BENCHMARK(BM_Encode)->Apply(sizes)->UseManualTime();

void BM_Decode(benchmark::State& state) {
  codec_row(state, decode_of, "memcpy time / receive-and-decode time, goal >= 0.9");
}
BENCHMARK(BM_Decode)->Apply(sizes)->UseManualTime();

// In a new process (this program, started again with QEXA_CODEC_FRESH set):
// the first allocations of the payload and the buffers, then the best of a
// few timings of each side, the two sides' timings alternating so that a
// change of load meets both. A timing covers calls worth about 64 KiB of
// bytes: a single 4 KiB copy takes about as long as reading the clock twice,
// whose cost and jitter would otherwise decide the ratio. Prints "ours_ns
// base_ns" per call.
struct Best {
  double ours_ns = 1e300, base_ns = 1e300;
};
Best best_of(auto& ours, auto& base, int timings, size_t n) {
  const size_t calls = std::max<size_t>(1, (size_t{64} << 10) / n);
  auto time = [calls](auto& f) {
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t c = 0; c < calls; ++c) f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
           static_cast<double>(calls);
  };
  Best best;
  for (int i = 0; i < timings; ++i) {
    best.ours_ns = std::min(best.ours_ns, time(ours));
    best.base_ns = std::min(best.base_ns, time(base));
  }
  return best;
}

[[maybe_unused]] const bool fresh_child = [] {
  const char* what = std::getenv("QEXA_CODEC_FRESH");
  if (!what) return false;
  const std::string kind(what);
  const size_t n = std::strtoull(std::getenv("QEXA_CODEC_FRESH_BYTES"), nullptr, 10);
  auto sides = kind == "encode" ? encode_of(n) : decode_of(n);
  sides.ours();
  sides.base();
  const Best best = best_of(sides.ours, sides.base, 20, n);
  std::printf("%f %f\n", best.ours_ns, best.base_ns);
  std::fflush(stdout);
  std::_Exit(0);
}();

// Runs one fresh child; false when it could not be run.
bool run_fresh(const char* kind, size_t n, double& ours_ns, double& base_ns) {
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> env_text = {std::string("QEXA_CODEC_FRESH=") + kind,
                                       "QEXA_CODEC_FRESH_BYTES=" + std::to_string(n)};
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self, &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char buf[128] = {};
  const ssize_t got = rc == 0 ? read(out[0], buf, sizeof buf - 1) : -1;
  close(out[0]);
  int status = 0;
  if (rc == 0) waitpid(pid, &status, 0);
  return got > 0 && std::sscanf(buf, "%lf %lf", &ours_ns, &base_ns) == 2;
}

void fresh(benchmark::State& state, const char* kind) {
  const size_t n = static_cast<size_t>(state.range(0));
  double ours_total = 0, base_total = 0;
  for (auto _ : state) {
    double ours = 0, base = 0;
    if (!run_fresh(kind, n, ours, base)) {
      state.SkipWithError("the fresh process did not answer");
      return;
    }
    ours_total += ours;
    base_total += base;
    state.SetIterationTime(ours * 1e-9);
  }
  // Per call, as the warm rows report them: a copy far above the warm rows'
  // says the children ran on a slow vCPU.
  const auto children = static_cast<double>(state.iterations());
  state.counters["ours_ns"] = ours_total / children;
  state.counters["base_ns"] = base_total / children;
  ipc_bench::report_ratio(state, base_total / ours_total,
                          std::string("fresh process: memcpy time / ") + kind + " time, goal >= 0.9");
}

void BM_EncodeFresh(benchmark::State& state) { fresh(state, "encode"); }
BENCHMARK(BM_EncodeFresh)->Apply(sizes)->UseManualTime()->Iterations(10);

void BM_DecodeFresh(benchmark::State& state) { fresh(state, "decode"); }
BENCHMARK(BM_DecodeFresh)->Apply(sizes)->UseManualTime()->Iterations(10);

// Sealing a new frame (its allocation included) against crypto_secretbox_easy
// into a reused buffer.
void BM_Seal(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init failed");
  const size_t n = static_cast<size_t>(state.range(0));
  const auto plain = data_of(n);
  StreamCipher cipher(bench_key());
  std::vector<uint8_t> out(n + OVERHEAD);
  const Key key = bench_key();
  const Nonce nonce = StreamCipher::nonce(1);
  const auto r = ipc_bench::side_by_side<ipc_bench::ThreadCpuClock>(
      state,
      [&] {
        BytesMut sealed = cipher.seal(plain);
        benchmark::DoNotOptimize(sealed.data());
        benchmark::ClobberMemory();
      },
      [&] {
        crypto_secretbox_easy(out.data(), plain.data(), n, nonce.data(), key.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
      });
  state.SetBytesProcessed(static_cast<int64_t>(r.calls * n));
  ipc_bench::report_ratio(state, r.base_ns / r.ours_ns, "raw secretbox time / seal time, goal >= 0.9");
}
BENCHMARK(BM_Seal)->Apply(sizes)->UseManualTime();

// Opening in place (the sealed bytes restored before each call, on both
// sides) against crypto_secretbox_open_easy into a reused buffer.
void BM_Open(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init failed");
  const size_t n = static_cast<size_t>(state.range(0));
  const auto plain = data_of(n);
  const BytesMut sealed = StreamCipher(bench_key()).seal(plain);
  BytesMut frame(sealed.size());
  std::vector<uint8_t> raw_in(sealed.size()), raw_out(n);
  const Key key = bench_key();
  const Nonce nonce = StreamCipher::nonce(1);
  bool failed = false;
  const auto r = ipc_bench::side_by_side<ipc_bench::ThreadCpuClock>(
      state,
      [&] {
        frame.clear();
        frame.extend(sealed.span());
        StreamCipher cipher(bench_key());
        failed |= !cipher.open(frame);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
      },
      [&] {
        std::memcpy(raw_in.data(), sealed.data(), sealed.size());
        failed |= crypto_secretbox_open_easy(raw_out.data(), raw_in.data(), raw_in.size(), nonce.data(), key.data()) != 0;
        benchmark::DoNotOptimize(raw_out.data());
        benchmark::ClobberMemory();
      });
  if (failed) state.SkipWithError("open failed");
  state.SetBytesProcessed(static_cast<int64_t>(r.calls * n));
  ipc_bench::report_ratio(state, r.base_ns / r.ours_ns, "raw secretbox open time / open time, goal >= 0.9");
}
BENCHMARK(BM_Open)->Apply(sizes)->UseManualTime();

}  // namespace

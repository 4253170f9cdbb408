// Memory of decoding a message whose text is about 16 MiB (random bytes):
// the peak of heap bytes in use while `decode_frame` runs, the text
// included, against the size of the text (ratio, goal < 1.5).
#include <atomic>
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "ipc/decoder.h"
#include "ipc_sample_messages.h"

namespace {

std::atomic<long> in_use{0};
std::atomic<long> peak{0};

void* counted(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const long now = in_use.fetch_add(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed) +
                   static_cast<long>(malloc_usable_size(p));
  long seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
  return p;
}

void uncounted(void* p) {
  if (!p) return;
  in_use.fetch_sub(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace {

void BM_Decode16MiBPeak(benchmark::State& state) {
  const std::string text = *ipc_bench::big_message().write_json();
  long worst = 0;
  for (auto _ : state) {
    const long base = in_use.load();
    peak.store(base);
    auto d = libkelvoran::ipc::decode_frame(text);
    if (!d) state.SkipWithError("does not decode");
    benchmark::DoNotOptimize(d);
    worst = std::max(worst, peak.load() - base);
  }
  // The text itself is held by the caller for the whole call.
  const double text_bytes = static_cast<double>(text.size());
  state.counters["text_mb"] = text_bytes / 1e6;
  state.counters["peak_mb"] = (text_bytes + static_cast<double>(worst)) / 1e6;
  state.counters["ratio"] = (text_bytes + static_cast<double>(worst)) / text_bytes;
  state.SetLabel("16 MiB message: peak heap during decode_frame (text included) / text size, goal < 1.5");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_Decode16MiBPeak)->Unit(benchmark::kMillisecond);

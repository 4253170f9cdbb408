// Cost of a sync bridge call (arguments, native call, [value, ok] decode,
// release) and of an async round trip (the core's worker thread posts the
// reply; the UI continuation runs queued on the GUI thread). The round trip
// runs beside a bare thread hop both ways (a request handed to a waiting
// thread, which queues a call back onto the GUI thread): "ratio" is the hop's
// time over the bridge's.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include "generated_bridge/kelvoran_impl.h"
#include "stand_in_core.h"

namespace {

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "bench_bridge";
  static char* argv[] = {name, nullptr};
  static auto* instance = new QCoreApplication(argc, argv);
  return *instance;
}

struct Bridge {
  ui::bridge::PortHub hub;
  ui::bridge::BridgeEngineContext context;
  std::unique_ptr<ui::bridge::KelvoranImpl> impl;
  Bridge() {
    app();
    context.hub = &hub;
    impl = std::make_unique<ui::bridge::KelvoranImpl>(context, ui::bridge::processSymbolLookup());
  }
};

void BM_SyncTranslate(benchmark::State& state) {
  Bridge b;
  for (auto _ : state) benchmark::DoNotOptimize(b.impl->translate("Connection established", "en"));
}
BENCHMARK(BM_SyncTranslate);

// A thread that, for each request, queues one call back onto the GUI thread.
class Hop {
 public:
  Hop() : thread_([this] { run(); }) {}
  ~Hop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  void request(bool& done) {
    {
      std::lock_guard lock(mutex_);
      pending_ = &done;
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stop_ || pending_; });
      if (stop_) return;
      bool* done = std::exchange(pending_, nullptr);
      QMetaObject::invokeMethod(&app(), [done] { *done = true; }, Qt::QueuedConnection);
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  bool* pending_ = nullptr;
  bool stop_ = false;
  std::thread thread_;
};

double round_trip_ns(auto&& start) {
  const auto t0 = std::chrono::steady_clock::now();
  bool done = false;
  start(done);
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

void BM_AsyncRoundTrip(benchmark::State& state) {
  Bridge b;
  Hop hop;
  double ours = 0, bare = 0;
  for (auto _ : state) {
    const double o = round_trip_ns([&](bool& done) { b.impl->mainGetVersion().then([&](const auto&) { done = true; }); });
    bare += round_trip_ns([&](bool& done) { hop.request(done); });
    ours += o;
    state.SetIterationTime(o * 1e-9);
  }
  state.counters["ours_ns"] = ours / static_cast<double>(state.iterations());
  state.counters["base_ns"] = bare / static_cast<double>(state.iterations());
  state.counters["ratio"] = ours > 0 ? bare / ours : 0;
  state.SetLabel("bare thread hop both ways time / bridge round trip time");
  stand_in::core::reset();  // the journal grows with every call
}
BENCHMARK(BM_AsyncRoundTrip)->UseManualTime();

}  // namespace

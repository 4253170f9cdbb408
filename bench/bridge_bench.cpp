// Cost of a sync bridge call (arguments, native call, [value, ok] decode,
// release) and of an async round trip (the core's worker thread posts the
// reply; the UI continuation runs queued on the GUI thread).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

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

void BM_AsyncRoundTrip(benchmark::State& state) {
  Bridge b;
  for (auto _ : state) {
    bool done = false;
    b.impl->mainGetVersion().then([&](const auto&) { done = true; });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  stand_in::core::reset();  // the journal grows with every call
}
BENCHMARK(BM_AsyncRoundTrip);

}  // namespace

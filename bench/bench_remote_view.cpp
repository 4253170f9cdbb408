// The frame path at 1080p60 and 4K30: the stand-in core lends test-pattern
// frames at that rate to a session whose image view is on screen (offscreen
// platform). Each frame's UI-thread time runs from the UI asking for the
// frame's size (the start of its item's handling) to the end of its
// synchronous paint; p50 and p99 are reported beside one bare memcpy of the
// frame, measured in the same run, with their ratio ("ratio": between two
// buffers hot in the cache; "lent_ratio": of each frame as the core lends
// it, fresh from the core's thread, at the same rate). Also counted: heap
// allocations of frame size per frame in steady state, and frames the core
// had to skip because the previous one was still lent, the UI thread's CPU
// time per frame and the view's paints per frame. The session's view style
// puts each frame at its own size over the whole view. Each size runs
// twice, alternated: "held" shows the frame from the core's held buffer,
// "copied" hides the core's frame holds, so each frame is copied before
// its release as with a core that only lends.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/pages/remote_image_view.h"
#include "engine.h"
#include "frames.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/canvas_model.h"
#include "models/model.h"
#include "models/native_model.h"
#include "sessions.h"
#include "stand_in_core.h"
#include "ui_bench_support.h"

namespace {

std::atomic<size_t> gBigAllocations{0};
size_t gBigSize = SIZE_MAX;

}  // namespace

void* operator new(size_t n) {
  if (n >= gBigSize) gBigAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

QApplication& app() { return ui_bench::app("bench_remote_view"); }
using ui_bench::Host;
using ui_bench::nowNs;

int64_t threadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

using ui_bench::percentile;

void BM_FramePath(benchmark::State& state) {
  app();
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const double fps = static_cast<double>(state.range(2));
  const bool held = state.range(3) != 0;
  const size_t frameBytes = static_cast<size_t>(w) * h * 4;
  stand_in::core::reset();
  Host host;
  ui::bridge::SymbolLookup lookup = [held, all = ui::bridge::processSymbolLookup()](
                                        const char* name) -> std::expected<void*, std::string> {
    if (!held && std::string_view(name) == "session_hold_rgba") return std::unexpected("hidden");
    return all(name);
  };
  ui::Engine engine(host, {}, std::move(lookup), [](const std::string&) {});
  auto started = engine.start();
  while (!started.isReady()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  auto ffi = ui::FFI::create(engine);
  ui::FfiStartArgs args;
  args.id = "123";
  ffi->start(args);
  // The session's view style puts the frame at (0, 0) at its own size, so
  // each frame paints the whole view.
  auto styled = engine.platformFFI().ffiBind().sessionSetViewStyle(ffi->sessionId, "original");
  while (!styled.isDone()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  ffi->ffiModel->pi.displays = {ui::Display{0, 0, w, h}};
  ffi->ffiModel->rect = QRectF(0, 0, w, h);
  ui::ImagePaint view(ffi);
  view.resize(w, h);
  view.show();
  std::vector<double> frameUs;
  int64_t painted = 0;
  // Paints of the view, each frame's and any other.
  struct PaintCounter : QObject {
    int64_t paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  view.surface()->installEventFilter(&counter);
  QObject::connect(ffi->imageModel.get(), &ui::ImageModel::changed, &view, [&] {
    view.surface()->repaint();
    frameUs.push_back(static_cast<double>(nowNs() - stand_in::core::lastFrameAskedNs()) / 1000.0);
    ++painted;
  });
  const std::string sid = ffi->sessionId.toString(QUuid::WithoutBraces).toStdString();
  // Warm up: the first frames make the image and place the canvas.
  constexpr int kWarmUp = 10;
  stand_in::core::startPacedPattern({{sid, 0, w, h}}, fps);
  while (painted < kWarmUp) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const auto& canvas = *ffi->canvasModel;
  if (canvas.scale != 1 || canvas.x != 0 || canvas.y != 0 || canvas.size != QSizeF(w, h)) {
    state.SkipWithError("the frame does not fill the view at its own size");
    stand_in::core::stopPacedPattern();
    auto closing = ffi->close();
    while (!closing.isReady()) QCoreApplication::processEvents();
    return;
  }
  frameUs.clear();
  const auto lateBefore = stand_in::core::pacedCounters().late;
  gBigSize = frameBytes / 2;
  gBigAllocations = 0;
  int64_t frames = 0;
  const int64_t paintsBefore = counter.paints;
  const int64_t cpuBefore = threadCpuNs();
  for (auto _ : state) {
    const int64_t target = painted + 1;
    while (painted < target) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ++frames;
  }
  const double cpuPerFrame = static_cast<double>(threadCpuNs() - cpuBefore) / 1000.0 / static_cast<double>(frames);
  const double paintsPerFrame = static_cast<double>(counter.paints - paintsBefore) / static_cast<double>(frames);
  const size_t allocations = gBigAllocations.load();
  gBigSize = SIZE_MAX;
  const auto late = stand_in::core::pacedCounters().late - lateBefore;
  stand_in::core::stopPacedPattern();
  // One bare copy of the frame, measured here too.
  std::vector<uint8_t> from(frameBytes, 1), to(frameBytes);
  std::vector<double> copyUs;
  for (int i = 0; i < 50; ++i) {
    const int64_t t0 = nowNs();
    std::memcpy(to.data(), from.data(), frameBytes);
    benchmark::DoNotOptimize(to.data());
    copyUs.push_back(static_cast<double>(nowNs() - t0) / 1000.0);
  }
  const double copy = percentile(copyUs, 0.5);
  // And one bare copy of each frame as the core lends it, fresh from its
  // thread, at the same rate: to a session with no stream, taken and
  // released here.
  const QUuid bare = QUuid::createUuid();
  const std::string bareId = bare.toString(QUuid::WithoutBraces).toStdString();
  std::vector<double> lentUs;
  stand_in::core::startPacedPattern({{bareId, 0, w, h}}, fps);
  while (lentUs.size() < 50) {
    const uint8_t* lent = stand_in::core::pacedFrame(bareId, 0);
    if (lent == nullptr) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      continue;
    }
    const int64_t t0 = nowNs();
    std::memcpy(to.data(), lent, frameBytes);
    benchmark::DoNotOptimize(to.data());
    lentUs.push_back(static_cast<double>(nowNs() - t0) / 1000.0);
    engine.platformFFI().nextRgba(bare, 0);
  }
  stand_in::core::stopPacedPattern();
  const double lentCopy = percentile(lentUs, 0.5);
  state.counters["p50_us"] = percentile(frameUs, 0.5);
  state.counters["p99_us"] = percentile(frameUs, 0.99);
  state.counters["memcpy_us"] = copy;
  state.counters["ratio"] = percentile(frameUs, 0.5) / copy;
  state.counters["p99_ratio"] = percentile(frameUs, 0.99) / copy;
  state.counters["memcpy_lent_us"] = lentCopy;
  state.counters["lent_ratio"] = percentile(frameUs, 0.5) / lentCopy;
  state.counters["frame_allocations"] = static_cast<double>(allocations) / static_cast<double>(std::max<int64_t>(frames, 1));
  state.counters["dropped"] = static_cast<double>(late);
  // The UI thread's whole work per frame, whatever it was for, and how often the view painted.
  state.counters["ui_cpu_us"] = cpuPerFrame;
  state.counters["paints_per_frame"] = paintsPerFrame;
  state.SetLabel(std::string(held ? "held" : "copied") +
                 "; goal: ratio <= 1.5, 1080p p50 < 1500 us, no allocation, nothing dropped");
  auto closing = ffi->close();
  while (!closing.isReady()) QCoreApplication::processEvents();
}
BENCHMARK(BM_FramePath)
    ->ArgNames({"w", "h", "fps", "held"})
    ->Args({1920, 1080, 60, 1})
    ->Args({1920, 1080, 60, 0})
    ->Args({3840, 2160, 30, 1})
    ->Args({3840, 2160, 30, 0})
    ->Iterations(120)
    ->Unit(benchmark::kMillisecond);

}  // namespace

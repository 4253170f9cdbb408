// The frame path at 1080p60 and 4K30: the stand-in core lends test-pattern
// frames at that rate to a session whose image view is on screen (offscreen
// platform). Each frame's UI-thread time runs from the UI asking for the
// frame's size (the start of its item's handling) to the end of its
// synchronous paint; p50 and p99 are reported beside one bare memcpy of the
// frame, measured in the same run, with their ratio. Also counted: heap
// allocations of frame size per frame in steady state, and frames the core
// had to skip because the previous one was still lent.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "desktop/pages/remote_image_view.h"
#include "engine.h"
#include "frames.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/model.h"
#include "sessions.h"
#include "stand_in_core.h"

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

QApplication& app() {
  static int argc = 1;
  static char name[] = "bench_remote_view";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *instance;
}

class Host : public ui::EngineHost {
 public:
  void invokeHost(int64_t, const QString&, const QString&, const QVariant&, ui::MethodReply reply) override {
    if (reply) reply(QVariant());
  }
  std::expected<QString, QString> documentsDirectory() override { return QString("/tmp"); }
  QString computerName() override { return "bench"; }
  QString systemGuid() override { return ""; }
  QString packageVersion() override { return "0"; }
};

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void BM_FramePath(benchmark::State& state) {
  app();
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const double fps = static_cast<double>(state.range(2));
  const size_t frameBytes = static_cast<size_t>(w) * h * 4;
  stand_in::core::reset();
  Host host;
  ui::Engine engine(host, {}, ui::bridge::processSymbolLookup(), [](const std::string&) {});
  auto started = engine.start();
  while (!started.isReady()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  auto ffi = ui::FFI::create(engine);
  ui::FfiStartArgs args;
  args.id = "123";
  ffi->start(args);
  ffi->ffiModel->pi.displays = {ui::Display{0, 0, w, h}};
  ffi->ffiModel->rect = QRectF(0, 0, w, h);
  ui::ImagePaint view(ffi);
  view.resize(w, h);
  view.show();
  std::vector<double> frameUs;
  int64_t painted = 0;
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
  frameUs.clear();
  const auto lateBefore = stand_in::core::pacedCounters().late;
  gBigSize = frameBytes / 2;
  gBigAllocations = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    const int64_t target = painted + 1;
    while (painted < target) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ++frames;
  }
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
  state.counters["p50_us"] = percentile(frameUs, 0.5);
  state.counters["p99_us"] = percentile(frameUs, 0.99);
  state.counters["memcpy_us"] = copy;
  state.counters["ratio"] = percentile(frameUs, 0.5) / copy;
  state.counters["p99_ratio"] = percentile(frameUs, 0.99) / copy;
  state.counters["frame_allocations"] = static_cast<double>(allocations) / static_cast<double>(std::max<int64_t>(frames, 1));
  state.counters["dropped"] = static_cast<double>(late);
  state.SetLabel("goal: ratio <= 1.5, 1080p p50 < 1500 us, no allocation, nothing dropped");
  auto closing = ffi->close();
  while (!closing.isReady()) QCoreApplication::processEvents();
}
BENCHMARK(BM_FramePath)->Args({1920, 1080, 60})->Args({3840, 2160, 30})->Iterations(120)->Unit(benchmark::kMillisecond);

}  // namespace

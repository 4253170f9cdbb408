// The frame path as a core feeds it, at 1080p60 and 4K30: the stand-in
// core lends test-pattern frames at that rate to a remote-desktop tab of
// the stand-in host's session window, whose page has its toolbar and the
// peer's cursor over the image, on the platform given (QT_QPA_PLATFORM; the
// offscreen one when none is: scripts/bench runs both, the X platform under
// an Xvfb of its own when there is no display). Each frame's time runs
// from the core posting it as ready (its wait in the UI's queue included)
// to its pixels flushed from the window's backing store: the end of the
// window's next repaint, or of the view's own copy of the frame there. The
// image is shown 1:1 ("original", the window as large as the frame) and
// scaled to fit a 1280x720 view ("adaptive", filtered). Beside it, in the
// same run and between the same frames, one memcpy of a frame-sized
// buffer: "ratio" is the frame's p50 over that copy's p50. Every
// allocation is counted (malloc and its relatives are interposed in this
// program): per frame on the UI thread by the app and, apart, by the
// stand-in core's exports (a real core need not be as cheap), per frame on
// every thread, and those of half a frame or more; "presented" is the share
// of frames the view copied into the backing store itself.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QScreen>
#include <benchmark/benchmark.h>
#include <execinfo.h>

#include "app_engine.h"
#include "base/native_model.h"
#include "core_exports.h"
#include "desktop/pages/remote_image_view.h"
#include "desktop/pages/remote_page.h"
#include "desktop/pages/session_tab_page.h"
#include "frames.h"
#include "generated_bridge/kelvoran_impl.h"
#include "host.h"
#include "main.h"
#include "models/canvas_model.h"
#include "models/image_model.h"
#include "models/model.h"
#include "option_stores.h"
#include "sessions.h"
#include "stand_in_core.h"
#include "ui_bench_support.h"
#include "utils/multi_window_manager.h"

// ---- every allocation, counted ----

namespace {
std::atomic<int64_t> gAllocations{0};        // every thread
std::atomic<int64_t> gUiAllocations{0};      // the UI thread, the app's
std::atomic<int64_t> gCoreUiAllocations{0};  // the UI thread, inside the core's exports
std::atomic<int64_t> gBigAllocations{0};
std::atomic<size_t> gBigSize{SIZE_MAX};
thread_local bool tUiThread = false;

// With QEXA_ALLOC_TRACE set, the call stacks of the UI thread's
// allocations while measuring, written to that file at the end (addresses,
// with the program's maps, for addr2line).
std::atomic<bool> gTracing{false};
constexpr size_t kTraceDepth = 14, kTraceSlots = 1 << 22;
void* gTrace[kTraceSlots];
size_t gTraced = 0;
thread_local bool tInTrace = false;
void trace() {
  if (tInTrace || gTraced + kTraceDepth + 1 > kTraceSlots) return;
  tInTrace = true;
  void* frames[kTraceDepth];
  const int n = backtrace(frames, kTraceDepth);
  gTrace[gTraced++] = reinterpret_cast<void*>(static_cast<uintptr_t>(n));
  for (int i = 0; i < n; ++i) gTrace[gTraced++] = frames[i];
  tInTrace = false;
}

inline void counted(size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (tUiThread) (stand_in::core::inCoreCall() ? gCoreUiAllocations : gUiAllocations).fetch_add(1, std::memory_order_relaxed);
  if (tUiThread && gTracing.load(std::memory_order_relaxed)) trace();
  if (n >= gBigSize.load(std::memory_order_relaxed)) gBigAllocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#include "allocation_hooks.h"

namespace {

using ui_bench::nowNs;
using ui_bench::percentile;

// The application, which also sees the end of every repaint of the window under measure.
class App : public QApplication {
 public:
  using QApplication::QApplication;
  QWidget* watched = nullptr;
  std::function<void()> afterRepaint;
  bool notify(QObject* receiver, QEvent* e) override {
    const bool repaint = e->type() == QEvent::UpdateRequest && receiver == watched;
    const bool r = QApplication::notify(receiver, e);
    if (repaint && afterRepaint) afterRepaint();
    return r;
  }
};

// The platform the frames are shown on, as given, else the offscreen one.
const std::string& platform() {
  static const std::string name = [] {
    const char* given = std::getenv("QT_QPA_PLATFORM");
    return std::string(given && *given ? given : "offscreen");
  }();
  return name;
}

App& app() {
  static int argc = 1;
  static char* argv[] = {const_cast<char*>("bench_remote_view"), nullptr};
  static App* instance = [] {
    qputenv("QT_QPA_PLATFORM", platform().c_str());
    tUiThread = true;
    return new App(argc, argv);
  }();
  return *instance;
}

template <class Done>
bool spin(Done done, int64_t limitMs = 20000) {
  const int64_t end = nowNs() + limitMs * 1'000'000;
  while (!done()) {
    if (nowNs() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Past the windows' start-up: longer than two of the server model's polls
// and one of the home page's.
constexpr int64_t kWarmUpMs = 1500;

void BM_FramePath(benchmark::State& state) {
  App& a = app();
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const double fps = static_cast<double>(state.range(2));
  const bool scaled = state.range(3) != 0;
  const size_t frameBytes = static_cast<size_t>(w) * h * 4;
  namespace core = stand_in::core;
  core::reset();
  core::setPeerDisplays({{0, 0, w, h}});
  core::scriptSync("main_get_displays", core::str(R"([{"x":0,"y":0,"w":7680,"h":4320}])"));
  // The pointer off the windows to come (a window system starts it in the
  // middle of the screen): the toolbar stays as it shows, not collapsed
  // after a while under a pointer over the image.
  if (QScreen* screen = QGuiApplication::primaryScreen()) QCursor::setPos(screen, screen->geometry().bottomRight());
  auto host = std::make_unique<stand_in::Host>(stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine});
  host->createMain({});
  auto started = host->start(0);
  spin([&] { return started.isReady(); });
  core::setStoredOption(core::Store::Local, "enable-open-new-connections-in-tabs", "");
  auto* first = dynamic_cast<ui::AppEngine*>(host->engine(0));
  auto opened = first->shell().manager().newRemoteDesktop("123", std::nullopt, "", std::nullopt);
  ui::AppEngine* engine = nullptr;
  ui::RemotePage* page = nullptr;
  std::shared_ptr<ui::FFI> ffi;
  auto found = [&] {
    engine = dynamic_cast<ui::AppEngine*>(host->engine(1));
    auto* tabs = engine && engine->started() ? engine->shell().sessionWindow() : nullptr;
    page = tabs ? qobject_cast<ui::RemotePage*>(tabs->pageAt(0)) : nullptr;
    return opened.isReady() && page && page->toolbar() && page->imageView() && page->imageView()->isVisible();
  };
  auto stop = [&](const char* why) {
    state.SkipWithError(why);
    core::stopPacedPattern();
    a.afterRepaint = nullptr;
    a.watched = nullptr;
    ffi.reset();
    host.reset();
    core::reset();
  };
  if (!spin(found)) return stop("no remote tab");
  ffi = page->ffi();
  QWidget* window = page->window();
  auto& bind = engine->platformFFI().ffiBind();
  auto styled = bind.sessionSetViewStyle(ffi->sessionId, scaled ? "adaptive" : "original");
  spin([&] { return styled.isDone(); });
  // The view 1280x720 scaled, as large as the frame 1:1; the window at the
  // screen's top left: all of it on the screen, away from the pointer.
  const QSize wanted = scaled ? QSize(1280, 720) : QSize(w, h);
  for (int i = 0; i < 3 && page->imageView()->size() != wanted; ++i) {
    window->resize(window->size() + wanted - page->imageView()->size());
    window->move(0, 0);
    spin([&] { return false; }, 50);
  }
  if (page->imageView()->size() != wanted) return stop("the view does not take the wanted size");
  ffi->canvasModel->updateViewStyle();

  std::vector<double> frameUs, copyUs;
  // The bench's own figures are not the app's allocations.
  frameUs.reserve(static_cast<size_t>(state.max_iterations));
  copyUs.reserve(static_cast<size_t>(state.max_iterations));
  std::vector<uint8_t> from(frameBytes, 1), to(frameBytes);
  bool imageChanged = false;
  int64_t painted = 0;
  bool measuring = false;
  bool presentedNow = false;
  QObject watching;
  // A frame the view presents itself is in the backing store when its
  // notice is handled (the view hears of the image first); any other is
  // there at the end of the window's next repaint.
  QObject::connect(ffi->imageModel.get(), &ui::ImageModel::changed, &watching, [&] {
    if (presentedNow) presentedNow = false;
    else imageChanged = true;
  });
  a.watched = window;
  a.afterRepaint = [&] {
    if (!imageChanged) return;
    imageChanged = false;
    const int64_t t1 = nowNs();
    ++painted;
    if (!measuring) return;
    frameUs.push_back(static_cast<double>(t1 - core::lastFramePostedNs()) / 1000.0);
    // One copy of a frame, between the same frames.
    const int64_t c0 = nowNs();
    std::memcpy(to.data(), from.data(), frameBytes);
    benchmark::DoNotOptimize(to.data());
    copyUs.push_back(static_cast<double>(nowNs() - c0) / 1000.0);
  };
  QObject::connect(page->imageView(), &ui::ImagePaint::framePresented, &watching, [&] {
    imageChanged = true;
    a.afterRepaint();
    presentedNow = true;
  });
  const std::string sid = ffi->sessionId.toString(QUuid::WithoutBraces).toStdString();
  core::startPacedPattern({{sid, 0, w, h}}, fps);
  // Warm up: the first frames make the image and place the canvas, and
  // both windows' first polls read the core's options and fill their pages
  // (the main window's first read of the password shows it): what is
  // measured is the steady stream.
  const int64_t warmUntil = nowNs() + kWarmUpMs * 1'000'000;
  if (!spin([&] { return painted >= 10 && nowNs() >= warmUntil; })) return stop("no frames painted");
  const auto& canvas = *ffi->canvasModel;
  const double expectedScale = scaled ? std::min(1280.0 / w, 720.0 / h) : 1.0;
  if (std::abs(canvas.scale - expectedScale) > 0.01) return stop("the frame is not at the wanted scale");
  const auto lateBefore = core::pacedCounters().late;
  measuring = true;
  int64_t frames = 0;
  const int64_t allBefore = gAllocations.load(), uiBefore = gUiAllocations.load(),
                coreBefore = gCoreUiAllocations.load();
  const uint64_t presentedBefore = page->imageView()->framesPresented();
  gBigAllocations = 0;
  gBigSize = frameBytes / 2;
  const char* tracePath = std::getenv("QEXA_ALLOC_TRACE");
  if (tracePath) {
    void* warm[2];
    backtrace(warm, 2);  // its first call loads the unwinder
    gTraced = 0;
    gTracing = true;
  }
  for (auto _ : state) {
    const int64_t target = painted + 1;
    if (!spin([&] { return painted >= target; })) return stop("frames stopped");
    ++frames;
  }
  gBigSize = SIZE_MAX;
  if (tracePath) {
    gTracing = false;
    if (FILE* out = std::fopen(tracePath, "w")) {
      for (size_t i = 0; i < gTraced;) {
        const auto n = reinterpret_cast<uintptr_t>(gTrace[i++]);
        for (uintptr_t k = 0; k < n; ++k) std::fprintf(out, "%p ", gTrace[i++]);
        std::fprintf(out, "\n");
      }
      std::fprintf(out, "MAPS\n");
      if (FILE* maps = std::fopen("/proc/self/maps", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, maps)) std::fputs(line, out);
        std::fclose(maps);
      }
      std::fclose(out);
    }
  }
  const int64_t all = gAllocations.load() - allBefore, ui = gUiAllocations.load() - uiBefore,
                coreUi = gCoreUiAllocations.load() - coreBefore;
  const int64_t big = gBigAllocations.load();
  measuring = false;
  const auto late = core::pacedCounters().late - lateBefore;
  core::stopPacedPattern();
  const double n = static_cast<double>(std::max<int64_t>(frames, 1));
  const double copy = percentile(copyUs, 0.5);
  state.counters["p50_us"] = percentile(frameUs, 0.5);
  state.counters["p99_us"] = percentile(frameUs, 0.99);
  state.counters["memcpy_us"] = copy;
  state.counters["ratio"] = percentile(frameUs, 0.5) / copy;
  state.counters["p99_ratio"] = percentile(frameUs, 0.99) / copy;
  state.counters["p99_over_p50"] = percentile(frameUs, 0.99) / percentile(frameUs, 0.5);
  state.counters["ui_allocs_per_frame"] = static_cast<double>(ui) / n;
  state.counters["core_ui_allocs_per_frame"] = static_cast<double>(coreUi) / n;
  state.counters["allocs_per_frame"] = static_cast<double>(all) / n;
  state.counters["frame_size_allocs"] = static_cast<double>(big);
  state.counters["dropped"] = static_cast<double>(late);
  // Of the frames, those the view copied into the backing store itself.
  state.counters["presented"] = static_cast<double>(page->imageView()->framesPresented() - presentedBefore) / n;
  // The machine's load beside the figures: other programs share its cores.
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load_1m"] = load[0];
  // A 1080p frame fitted to 1280x720 is scaled on the UI thread; a 4K one's copy outweighs its scaling.
  const char* goal = scaled && w < 3840 ? "ratio <= 3.0" : "ratio <= 2.0";
  state.SetLabel(platform() + ", " + (scaled ? "scaled to 1280x720" : "1:1") + "; goal: " + goal +
                 ", frame_size_allocs <= 0, ui_allocs_per_frame <= 10, p99_over_p50 <= 2, presented >= 1");
  a.afterRepaint = nullptr;
  a.watched = nullptr;
  QObject::disconnect(ffi->imageModel.get(), nullptr, &watching, nullptr);
  ffi.reset();
  host.reset();
  core::reset();
}
// The rows carry the platform's name: a run on each sits in one table.
[[maybe_unused]] const bool kRegistered = [] {
  benchmark::RegisterBenchmark(("BM_FramePath/" + platform()).c_str(), BM_FramePath)
      ->ArgNames({"w", "h", "fps", "scaled"})
      ->Args({1920, 1080, 60, 0})
      ->Args({1920, 1080, 60, 1})
      ->Args({3840, 2160, 30, 0})
      ->Args({3840, 2160, 30, 1})
      ->Iterations(120)
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

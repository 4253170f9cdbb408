// UI-thread time of one input event, from the input model taking the record
// to the bridge call being queued to the core: a pointer move over the image
// (remote mapping, the mouse message's JSON text, sessionSendMouse) and a
// key press (lock bits, sessionHandleUiKeyEvent). The stand-in core's own
// receipt of the call is part of the measured time. p50 and p99 per event.
#include <algorithm>
#include <chrono>
#include <vector>

#include <QApplication>
#include <benchmark/benchmark.h>

#include "app_engine.h"
#include "models/canvas_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "stand_in_core.h"
#include "ui_bench_support.h"

namespace {

QApplication& app() { return ui_bench::app("bench_remote_input"); }
using ui_bench::Host;
using ui_bench::nowNs;
using ui_bench::percentile;

void BM_InputEvent(benchmark::State& state) {
  app();
  const bool keys = state.range(0) == 1;
  namespace core = stand_in::core;
  core::reset();
  core::scriptPeer([](const std::string&, const std::vector<int32_t>&) { return std::vector<core::Msg>{}; });
  core::scriptSync("main_get_input_source", core::str("Input source 2"));
  Host host;
  ui::AppEngine engine(host, {}, ui::bridge::processSymbolLookup(), [](const std::string&) {});
  auto started = engine.start();
  while (!started.isReady()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  auto ffi = ui::FFI::create(engine);
  ui::FfiStartArgs args;
  args.id = "123";
  ffi->start(args);
  ffi->ffiModel->pi.platform = "Mac OS";
  ffi->ffiModel->rect = QRectF(0, 0, 1920, 1080);
  auto& canvas = *ffi->canvasModel;
  canvas.size = QSizeF(1920, 1080);
  ui::InputModel& input = *ffi->inputModel;
  std::vector<double> eventUs;
  eventUs.reserve(static_cast<size_t>(state.max_iterations));
  int64_t i = 0;
  for (auto _ : state) {
    ++i;
    const int64_t t0 = nowNs();
    if (keys) {
      input.handleKeyEvent(ui::KeyEventRecord{.kind = i % 2 ? ui::KeyKind::down : ui::KeyKind::up,
                                              .physicalKey = 0x70004,
                                              .logicalKey = 0x61,
                                              .character = "a",
                                              .timeStamp = i});
    } else {
      const QPointF at(100 + static_cast<double>(i % 1000), 100 + static_cast<double>(i % 500));
      input.onPointHoverImage(ui::PointerRecord{.kind = ui::PointerKind::hover,
                                                .device = ui::PointerDevice::mouse,
                                                .position = at,
                                                .buttons = 0,
                                                .localPosition = at});
    }
    eventUs.push_back(static_cast<double>(nowNs() - t0) / 1000.0);
    if (i % 256 == 0) {
      state.PauseTiming();
      QCoreApplication::processEvents();  // the core's answers, off the clock
      state.ResumeTiming();
    }
  }
  state.counters["p50_us"] = percentile(eventUs, 0.5);
  state.counters["p99_us"] = percentile(eventUs, 0.99);
  state.SetLabel(keys ? "key; goal: p50_us <= 20" : "pointer move; goal: p50_us <= 20");
  auto closing = ffi->close();
  while (!closing.isReady()) QCoreApplication::processEvents();
}
BENCHMARK(BM_InputEvent)->Arg(0)->Arg(1)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

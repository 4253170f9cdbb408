// The terminal's output path: a flood of shell output (coloured listing
// lines, decoded from UTF-8 chunk by chunk as the model does) through the
// stream filter and libvterm, a real shell's flood through the whole event
// path to the view (BM_ShellFlood), and the decode of a 16 MiB OSC 52 clipboard
// write (the whole path, and the decode alone).
#include <QByteArray>
#include <QStringDecoder>
#include <benchmark/benchmark.h>

#include "models/kelvoran_terminal.h"

namespace {

QByteArray floodOutput(qsizetype bytes) {
  QByteArray out;
  out.reserve(bytes + 256);
  for (int i = 0; out.size() < bytes; ++i)
    out += "drwxr-xr-x  2 user staff  4096 Dec 27 10:00 \x1b[1;34mfolder-" + QByteArray::number(i) +
           "\x1b[0m  r\xc3\xa9sum\xc3\xa9.txt\r\n";
  return out;
}

void BM_OutputFlood(benchmark::State& state) {
  const QByteArray output = floodOutput(10 * 1000 * 1000);
  constexpr qsizetype kChunk = 4096;  // what one data event carries
  for (auto _ : state) {
    ui::KelvoranTerminal terminal;
    int64_t damage = 0;
    terminal.onDamage = [&] { ++damage; };
    QStringDecoder utf8(QStringDecoder::Utf8);
    for (qsizetype at = 0; at < output.size(); at += kChunk) terminal.write(utf8.decode(output.mid(at, kChunk)));
    benchmark::DoNotOptimize(terminal.lineText(0));
    state.counters["damage_calls"] = static_cast<double>(damage);
  }
  state.SetBytesProcessed(state.iterations() * output.size());
}
BENCHMARK(BM_OutputFlood)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Osc52Decode16MiB(benchmark::State& state) {
  const QByteArray payload = QByteArray(16 * 1024 * 1024, 'x').toBase64();
  const QString sequence = "\x1b]52;c;" + QString::fromLatin1(payload) + "\x07";
  for (auto _ : state) {
    qsizetype written = 0;
    ui::KelvoranTerminal terminal([] { return ui::TerminalClipboardWritePermission::allowed; });
    terminal.clipboardWriter = [&](const QString& text) {
      written = text.size();
      return true;
    };
    terminal.write(sequence);
    if (written != 16 * 1024 * 1024) state.SkipWithError("the payload did not arrive whole");
  }
}
BENCHMARK(BM_Osc52Decode16MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

namespace {

// The decode alone: Base64 to bytes, bytes to text, with the size checks.
void BM_Osc52PayloadDecode16MiB(benchmark::State& state) {
  const QByteArray payload = QByteArray(16 * 1024 * 1024, 'x').toBase64();
  ui::KelvoranTerminal terminal;
  for (auto _ : state) {
    auto text = terminal.decodeClipboardBytes(std::string_view(payload.constData(), static_cast<size_t>(payload.size())));
    if (!text || text->size() != 16 * 1024 * 1024) state.SkipWithError("the payload did not decode whole");
  }
}
BENCHMARK(BM_Osc52PayloadDecode16MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <optional>

#include "desktop/pages/session_tab_page.h"
#include "desktop/pages/terminal_page.h"
#include "desktop/widgets/terminal_view.h"
#include "engine.h"
#include "host.h"
#include "main.h"
#include "models/terminal_model.h"
#include "stand_in_core.h"
#include "ui_bench_support.h"
#include "utils/multi_window_manager.h"

namespace {

// BM_ShellFlood/N: `seq 1 N` typed into a terminal tab whose shell runs in
// the stand-in core, its output travelling as the core's "terminal_response"
// events to the model and the view shown in its window (the real event
// path). Counters: flood_s, the time until the last number shows;
// max_gap_ms, the longest wait of a 10 ms timer on the UI thread during the
// flood (goal <= 100); fps, the frames the view painted per second of the
// flood (goal >= 20).
bool waitFor(const std::function<bool()>& ready, int ms = 60000) {
  QElapsedTimer clock;
  clock.start();
  while (!ready()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  }
  return true;
}

bool lastLinesShow(const ui::KelvoranTerminal& t, const QString& text) {
  for (int l = std::max(0, t.lineCount() - t.viewHeight()); l < t.lineCount(); ++l)
    if (t.lineText(l) == text) return true;
  return false;
}

void BM_ShellFlood(benchmark::State& state) {
  ui_bench::app("bench_terminal");
  namespace core = stand_in::core;
  core::reset();
  core::scriptSync("main_get_displays", core::str(R"([{"x":0,"y":0,"w":1920,"h":1080}])"));
  {
    stand_in::Host host{stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine}};
    host.createMain({});
    auto started = host.start(0);
    if (!waitFor([&] { return started.isReady(); })) return state.SkipWithError("the host did not start");
    auto* main = dynamic_cast<ui::Engine*>(host.engine(0));
    auto opened = main->shell().manager().newTerminal("123", std::nullopt, "", std::nullopt);
    ui::TerminalPage* page = nullptr;
    const bool shown = waitFor([&] {
      auto* e = dynamic_cast<ui::Engine*>(host.engine(1));
      auto* w = e && e->started() ? e->shell().sessionWindow() : nullptr;
      page = w ? qobject_cast<ui::TerminalPage*>(w->pageAt(0)) : nullptr;
      return opened.isReady() && page && page->model()->terminalOpened() &&
             page->model()->terminal.written().contains("$ ");
    });
    if (!shown) return state.SkipWithError("the terminal did not open");
    page->window()->resize(900, 560);
    page->window()->show();
    const QString last = QString::number(state.range(0));
    for (auto _ : state) {
      page->view()->setFocus();
      // The screen is cleared first: the last number of a round before must
      // not end this round's wait.
      QTest::keyClicks(page->view(), "clear");
      QTest::keyClick(page->view(), Qt::Key_Return);
      if (!waitFor([&] { return !lastLinesShow(page->model()->terminal, last); }))
        return state.SkipWithError("the screen was not cleared");
      QTest::keyClicks(page->view(), "seq 1 " + last);
      int64_t lastTick = ui_bench::nowNs(), maxGap = 0;
      QTimer ticks;
      ticks.setInterval(10);
      QObject::connect(&ticks, &QTimer::timeout, [&] {
        const int64_t now = ui_bench::nowNs();
        maxGap = std::max(maxGap, now - lastTick);
        lastTick = now;
      });
      const int64_t frames = page->view()->frames();
      const int64_t t0 = ui_bench::nowNs();
      ticks.start();
      QTest::keyClick(page->view(), Qt::Key_Return);
      if (!waitFor([&] { return lastLinesShow(page->model()->terminal, last); }))
        return state.SkipWithError("the flood did not end");
      const double seconds = static_cast<double>(ui_bench::nowNs() - t0) / 1e9;
      ticks.stop();
      state.SetIterationTime(seconds);
      state.counters["flood_s"] = seconds;
      state.counters["max_gap_ms"] = static_cast<double>(maxGap) / 1e6;
      state.counters["fps"] = static_cast<double>(page->view()->frames() - frames) / seconds;
      state.SetLabel("goal: max_gap_ms <= 100, fps >= 20");
    }
    page->window()->close();
    waitFor([] { return false; }, 200);  // the tab's close goes round
  }
  core::reset();
}
BENCHMARK(BM_ShellFlood)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3);

}  // namespace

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
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <optional>
#include <unistd.h>
#include <vterm.h>

#include "desktop/pages/session_tab_page.h"
#include "desktop/pages/terminal_page.h"
#include "desktop/widgets/terminal_view.h"
#include "app_engine.h"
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
// path), on an event loop that sleeps when idle as the app's does.
// Counters: flood_s, the time until the last number shows; ratio, the time
// the same bytes take fed straight into libvterm (a screen of the same size,
// in the same chunks, the best of three right before the round) over
// flood_s (goal >= 0.5);
// max_gap_ms, the longest wait of a 10 ms timer on the UI thread during the
// flood (goal <= 100); fps, the frames the view painted per second of the
// flood (goal >= 20); rss_growth_mb, how much the resident memory grew from
// a tenth of the flood (read by the core) to its end (goal <= 2: the flood waits in the shell,
// not in memory); load_1m, the machine's load when the round ended.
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

double residentMb() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double loadNow() {
  std::ifstream loadavg("/proc/loadavg");
  double one = 0;
  loadavg >> one;
  return one;
}

// What the shell's pseudo-terminal sends for `seq 1 last`.
QByteArray seqOutput(int64_t last) {
  QByteArray out;
  out.reserve(static_cast<qsizetype>(last) * 9);
  for (int64_t i = 1; i <= last; ++i) {
    out += QByteArray::number(i);
    out += "\r\n";
  }
  return out;
}

// Seconds the bytes take fed straight into libvterm, the best of three.
double rawVtermSeconds(const QByteArray& bytes, int rows, int cols) {
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    VTerm* vt = vterm_new(rows, cols);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_SCROLL);
    vterm_screen_reset(screen, 1);
    const int64_t t0 = ui_bench::nowNs();
    for (qsizetype at = 0; at < bytes.size(); at += 4096)
      vterm_input_write(vt, bytes.constData() + at, static_cast<size_t>(std::min<qsizetype>(4096, bytes.size() - at)));
    vterm_screen_flush_damage(screen);
    best = std::min(best, static_cast<double>(ui_bench::nowNs() - t0) / 1e9);
    VTermScreenCell cell;
    vterm_screen_get_cell(screen, VTermPos{rows - 2, 0}, &cell);
    benchmark::DoNotOptimize(cell.chars[0]);
    vterm_free(vt);
  }
  return best;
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
    auto* main = dynamic_cast<ui::AppEngine*>(host.engine(0));
    auto opened = main->shell().manager().newTerminal("123", std::nullopt, "", std::nullopt);
    ui::TerminalPage* page = nullptr;
    const bool shown = waitFor([&] {
      auto* e = dynamic_cast<ui::AppEngine*>(host.engine(1));
      auto* w = e && e->started() ? e->shell().sessionWindow() : nullptr;
      page = w ? qobject_cast<ui::TerminalPage*>(w->pageAt(0)) : nullptr;
      return opened.isReady() && page && page->model()->terminalOpened() &&
             page->model()->terminal.written().contains("$ ");
    });
    if (!shown) return state.SkipWithError("the terminal did not open");
    page->window()->resize(900, 560);
    page->window()->show();
    const int64_t lastNumber = state.range(0);
    const QString last = QString::number(lastNumber);
    const auto& terminal = page->model()->terminal;
    if (!waitFor([&] { return terminal.viewWidth() > 80; })) return state.SkipWithError("the view was not laid out");
    const QByteArray flood = seqOutput(lastNumber);
    const qsizetype floodBytes = flood.size();
    const QString lastLine = "\n" + last + "\r\n";
    for (auto _ : state) {
      // The floor beside each round, so that both see the same load.
      const double floorSeconds = rawVtermSeconds(flood, terminal.viewHeight(), terminal.viewWidth());
      page->view()->setFocus();
      // The screen is cleared first: the last number of a round before must
      // not end this round's wait.
      QTest::keyClicks(page->view(), "clear");
      QTest::keyClick(page->view(), Qt::Key_Return);
      if (!waitFor([&] { return !lastLinesShow(terminal, last); }))
        return state.SkipWithError("the screen was not cleared");
      QTest::keyClicks(page->view(), "seq 1 " + last);
      int64_t lastTick = ui_bench::nowNs(), maxGap = 0;
      std::optional<double> tenthMb;
      const size_t readAtStart = core::terminalFlow().bytesRead;
      bool ended = false;
      QEventLoop loop;
      QTimer ticks;
      ticks.setInterval(10);
      QObject::connect(&ticks, &QTimer::timeout, [&] {
        const int64_t now = ui_bench::nowNs();
        maxGap = std::max(maxGap, now - lastTick);
        lastTick = now;
        if (!tenthMb && core::terminalFlow().bytesRead >= readAtStart + floodBytes / 10) tenthMb = residentMb();
        // The written text's end first: the screen is read only once it shows the end.
        if (QStringView(terminal.written()).right(32).contains(lastLine) && lastLinesShow(terminal, last)) {
          ended = true;
          loop.quit();
        }
      });
      QTimer limit;
      limit.setSingleShot(true);
      QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
      const int64_t frames = page->view()->frames();
      const int64_t t0 = ui_bench::nowNs();
      ticks.start();
      limit.start(180000);
      QTest::keyClick(page->view(), Qt::Key_Return);
      loop.exec();
      const double seconds = static_cast<double>(ui_bench::nowNs() - t0) / 1e9;
      ticks.stop();
      if (!ended) return state.SkipWithError("the flood did not end");
      state.SetIterationTime(seconds);
      state.counters["flood_s"] = seconds;
      state.counters["vterm_s"] = floorSeconds;
      state.counters["ratio"] = floorSeconds / seconds;
      state.counters["max_gap_ms"] = static_cast<double>(maxGap) / 1e6;
      state.counters["fps"] = static_cast<double>(page->view()->frames() - frames) / seconds;
      state.counters["rss_growth_mb"] = residentMb() - tenthMb.value_or(0);
      state.counters["load_1m"] = loadNow();
      state.SetLabel("goal: ratio >= 0.5, max_gap_ms <= 100, fps >= 20, rss_growth_mb <= 2");
    }
    page->window()->close();
    waitFor([] { return false; }, 200);  // the tab's close goes round
  }
  core::reset();
}
BENCHMARK(BM_ShellFlood)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3);

}  // namespace

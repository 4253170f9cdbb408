// The file transfer's speed goals.
// - BM_Listing: a listing text of 100,000 entries parsed, formatted and
//   sorted by name (goal <= 400 ms).
// - BM_FilterKeystroke: the list narrowed on one keystroke (<= 30 ms).
// - BM_ProgressEvents: 100,000 progress events on a 10,000-row job list
//   shown by the page's job list, until it has painted (<= 1 s).
// - BM_DownloadStandInCoreCopyAndJobEvents/<kind>: a 2-byte file (3), a
//   200 MB file (2), a 1 GiB file (1) and a tree of 10,000 small files (0),
//   each downloaded through the session's model and copied by cp on the same
//   file system in the same run. What it times is the stand-in core's copy
//   of the files plus the UI thread's handling of the job events, not a
//   transfer over a network; "ratio" is cp's time over that (goal >= 0.8;
//   the 2-byte file shows the fixed cost of a job). The data lives on the disk under QEXA_BENCH_DATA (the
//   system's temporary folder unless set) and is removed at the end.
#include <chrono>
#include <cstdlib>
#include <random>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <benchmark/benchmark.h>

#include "app_engine.h"
#include "desktop/pages/file_manager_page.h"
#include "files.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/file_model.h"
#include "models/model.h"
#include "stand_in_core.h"
#include "ui_bench_support.h"

namespace {

QApplication& app() { return ui_bench::app("bench_file_transfer"); }
using ui_bench::Host;

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string listingText(int n) {
  std::mt19937 rng(7);
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (int i = 0; i < n; ++i) {
    const bool folder = rng() % 10 == 0;
    entries.push_back({{"entry_type", folder ? 1 : 4},
                       {"modified_time", 1700000000 + static_cast<int64_t>(rng() % 10000000)},
                       {"name", (i % 3 ? "Report " : "photo_") + std::to_string(rng() % 1000000) + (folder ? "" : ".dat")},
                       {"size", static_cast<int64_t>(rng() % 100000000)}});
  }
  return nlohmann::ordered_json{{"id", 1}, {"path", "/home/user/big"}, {"entries", std::move(entries)}}.dump();
}

void BM_Listing(benchmark::State& state) {
  const std::string text = listingText(100000);
  for (auto _ : state) {
    auto dir = ui::FileDirectory::parse(text);
    if (!dir) state.SkipWithError("unreadable listing");
    dir->format(false, ui::SortBy::name);
    benchmark::DoNotOptimize(dir->entries.data());
  }
  state.SetLabel("goal: time <= 400 ms");
}
BENCHMARK(BM_Listing)->Unit(benchmark::kMillisecond);

void BM_FilterKeystroke(benchmark::State& state) {
  auto dir = ui::FileDirectory::parse(listingText(100000));
  dir->format(false, ui::SortBy::name);
  for (auto _ : state) {
    auto rows = ui::filteredEntries(dir->entries, "Report 12");
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetLabel("goal: time <= 30 ms");
}
BENCHMARK(BM_FilterKeystroke)->Unit(benchmark::kMillisecond);

struct Session {
  Session() : engine(host, {}, ui::bridge::processSymbolLookup(), [](const std::string&) {}) {
    app();
    auto started = engine.start();
    while (!started.isReady()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ffi = ui::FFI::create(engine);
    ui::FfiStartArgs args;
    args.id = "123";
    args.isFileTransfer = true;
    ffi->start(std::move(args));
    ffi->ffiModel->pi.version = "1.4.0";
  }
  ~Session() {
    auto closed = ffi->close();
    while (!closed.isReady()) QCoreApplication::processEvents();
  }
  ui::FileModel& fm() { return *ffi->fileModel; }
  Host host;
  ui::AppEngine engine;
  std::shared_ptr<ui::FFI> ffi;
};

void BM_ProgressEvents(benchmark::State& state) {
  stand_in::core::reset();
  Session s;
  auto& jobs = s.fm().jobController;
  for (int i = 0; i < 10000; ++i)
    jobs.addTransferJob(ui::Entry{.entryType = 4, .name = "f", .path = "/r/f" + QString::number(i), .size = 1 << 30},
                        true);
  ui::JobListView list(s.engine, jobs);
  list.resize(400, 800);
  list.show();
  std::vector<int> ids;
  for (const auto& j : jobs.jobs()) ids.push_back(j.id);
  std::mt19937 rng(3);
  std::vector<nlohmann::ordered_json> events;
  for (int i = 0; i < 100000; ++i)
    events.push_back({{"id", std::to_string(ids[rng() % ids.size()])}, {"file_num", "0"}, {"speed", "1048576"},
                      {"finished_size", std::to_string(i * 1000)}});
  for (auto _ : state) {
    const int before = list.paints();
    for (const auto& e : events) jobs.tryUpdateJobProgress(e);
    while (list.paints() == before) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    state.counters["paints"] = list.paints() - before;
  }
  state.SetLabel("goal: time <= 1 s");
}
BENCHMARK(BM_ProgressEvents)->Unit(benchmark::kMillisecond)->Iterations(3);

QString benchDir() {
  const QByteArray d = qgetenv("QEXA_BENCH_DATA");
  return (d.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(d)) + "/qexa-bench-file-transfer";
}

void BM_DownloadStandInCoreCopyAndJobEvents(benchmark::State& state) {
  const int64_t kind = state.range(0);
  const int64_t bytes = kind == 1 ? (int64_t(1) << 30) : kind == 2 ? 200 * 1000 * 1000 : 2;
  const QString root = benchDir(), remote = root + "/remote", local = root + "/local";
  QDir(root).removeRecursively();
  QDir().mkpath(remote + "/data");
  QDir().mkpath(local);
  if (kind != 0) {
    QFile f(remote + "/data/big.bin");
    f.open(QIODevice::WriteOnly);
    QByteArray chunk(1 << 20, '\0');
    std::mt19937 rng(5);
    for (auto& c : chunk) c = static_cast<char>(rng());
    for (int64_t left = bytes; left > 0; left -= chunk.size()) f.write(chunk.constData(), std::min<int64_t>(left, chunk.size()));
  } else {
    for (int d = 0; d < 100; ++d) {
      QDir().mkpath(remote + "/data/d" + QString::number(d));
      for (int i = 0; i < 100; ++i) {
        QFile f(remote + "/data/d" + QString::number(d) + "/f" + QString::number(i) + ".txt");
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(2000 + i, 'x'));
      }
    }
  }
  stand_in::core::reset();
  stand_in::core::setFileRoots(local.toStdString(), remote.toStdString());
  double ours_total = 0, theirs_total = 0;
  {
    Session s;
    ui::JobListView list(s.engine, s.fm().jobController);  // the page's job list draws the events
    list.resize(400, 800);
    list.show();
    auto& there = s.fm().remoteController;
    auto& here = s.fm().localController;
    // The remote pane shows the peer's home, the remote folder, once the session is up.
    while (there.directory().path != remote || there.directory().entries.empty())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    int round = 0;
    for (auto _ : state) {
      const QString into = local + "/ours" + QString::number(round++);
      QDir().mkpath(into);
      auto in = here.openDirectory(into);
      while (!in.isReady()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      std::vector<ui::Entry> picked;
      for (const auto& e : there.directory().entries)
        if (e.name == "data") picked.push_back(e);
      const size_t before = s.fm().jobController.jobs().size();
      const auto t0 = std::chrono::steady_clock::now();
      auto send = there.sendFiles(picked, false, here.directoryData());
      auto finished = [&] {
        const auto& jobs = s.fm().jobController.jobs();
        if (!send.isReady() || jobs.size() <= before) return false;
        for (size_t i = before; i < jobs.size(); ++i)
          if (jobs[i].state != ui::JobState::done && jobs[i].state != ui::JobState::error) return false;
        return true;
      };
      while (!finished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      const double ours = seconds(t0);
      state.SetIterationTime(ours);
      QDir(into).removeRecursively();
      const QString cpInto = local + "/cp";
      const auto t1 = std::chrono::steady_clock::now();
      const std::string cp = "cp -r '" + (remote + "/data").toStdString() + "' '" + cpInto.toStdString() + "'";
      if (std::system(cp.c_str()) != 0) state.SkipWithError("cp failed");
      const double theirs = seconds(t1);
      QDir(cpInto).removeRecursively();
      ours_total += ours;
      theirs_total += theirs;
    }
    const double rounds = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["ours_s"] = ours_total / rounds;
    state.counters["cp_s"] = theirs_total / rounds;
    state.counters["ratio"] = ours_total > 0 ? theirs_total / ours_total : 0;
    state.SetLabel("stand-in core's copy and the UI's job events; cp time / ours, goal >= 0.8");
    stand_in::core::waitForFileWork();
  }
  stand_in::core::reset();
  QDir(root).removeRecursively();
}
// Three repetitions: each writes its files anew (1 GiB for the large one).
BENCHMARK(BM_DownloadStandInCoreCopyAndJobEvents)
    ->Arg(3)
    ->Arg(2)
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3);

}  // namespace

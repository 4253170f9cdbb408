// Per-keystroke cost of the peer lists: filtering and sorting the 1000
// peers of a view, and the ID field's options among 10000 merged peers
// (goal for both: under 5 ms).
#include <benchmark/benchmark.h>

#include "common/widgets/autocomplete.h"
#include "common/widgets/peers_view.h"

namespace {

// Makes synthetic peers whose fields depend only on their index, then times one filter-and-sort
// call and one option lookup over them. The lists are built before the timed loops, so their cost
// is not counted.
ui::PeerList makePeers(int n) {
  ui::PeerList out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    auto p = std::make_shared<ui::Peer>();
    p->id = QString::number(100000000 + i * 7919);
    p->hostname = QString("host-%1").arg(i);
    p->username = QString("User%1").arg(i % 97);
    if (i % 5 == 0) p->alias = QString("Desk %1").arg(i);
    p->online = i % 3 == 0;
    out.push_back(std::move(p));
  }
  return out;
}

void BM_MatchThousandPeers(benchmark::State& state) {
  const auto peers = makePeers(1000);
  const QStringList sorts = {"Remote ID", "Status"};
  // `Arg(0)` selects "Remote ID" and `Arg(1)` "Status"; another argument would index past the
  // list.
  const QString sort = sorts[static_cast<int>(state.range(0))];
  for (auto _ : state) benchmark::DoNotOptimize(ui::matchPeers("user1", sort, peers, false, 1));
  state.SetLabel("goal: time <= 5 ms");
}
BENCHMARK(BM_MatchThousandPeers)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_AutocompleteTenThousand(benchmark::State& state) {
  // Equal indices give equal ids, so the two smaller lists repeat ids of the 10000-peer one. The
  // `peers` counter reports how many remain after the merge.
  const auto merged = ui::mergeAutocompletePeers(makePeers(4000), {}, makePeers(3000), makePeers(10000), {});
  for (auto _ : state) benchmark::DoNotOptimize(ui::autocompleteOptions(merged, "1 234"));
  state.counters["peers"] = static_cast<double>(merged.size());
  state.SetLabel("goal: time <= 5 ms");
}
BENCHMARK(BM_AutocompleteTenThousand)->Unit(benchmark::kMicrosecond);

}  // namespace

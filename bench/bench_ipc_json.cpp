// Encode and decode of IPC messages (a Login, a SyncConfig, 64 KiB blocks of
// patterned and of random bytes) side by side with RapidJSON on the same
// text, and nlohmann-json parsing and dumping it for scale.
//   EncodeVsRapidJsonWriter  Data::write_json vs RapidJSON's Writer over the
//                            same document (ratio = RapidJSON time / ours,
//                            goal >= 1.5)
//   ReadJsonVsRapidJson      Data::read_json (no UTF-8 check) vs a RapidJSON
//                            DOM parse (ratio = RapidJSON time / ours)
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "ipc/data.h"
#include "ipc_compare.h"
#include "ipc_sample_messages.h"

namespace ipc = libkelvoran::ipc;
using ipc::Data;

namespace {

// The benchmark argument indexes this table as well as the arrays in message() and text(), so the
// order has to be the same in all three. DenseRange(0, 3) in the registrations covers these four
// entries and has to grow with them.
constexpr const char* NAMES[] = {"Login", "SyncConfig", "Block64K", "Block64KRandom"};

const Data& message(int which) {
  static const Data all[] = {ipc_bench::login(), ipc_bench::sync_config(), ipc_bench::block(),
                             ipc_bench::random_block()};
  return all[which];
}

// All four texts are encoded on the first call and kept, so each parser reads the same bytes and
// no encoding falls into a parse measurement.
const std::string& text(int which) {
  static const std::string all[] = {*message(0).write_json(), *message(1).write_json(), *message(2).write_json(),
                                    *message(3).write_json()};
  return all[which];
}

void BM_EncodeVsRapidJsonWriter(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const Data& d = message(which);
  rapidjson::Document doc;
  // Parsed ahead of the measurement, so RapidJSON's side is charged for writing the document and
  // not for building it.
  doc.Parse(text(which).data(), text(which).size());
  const auto r = ipc_bench::side_by_side(
      state, [&] { benchmark::DoNotOptimize(d.write_json()); },
      [&] {
        // Created inside the call, so growing the output from an empty buffer is part of
        // RapidJSON's time.
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> w(out);
        doc.Accept(w);
        benchmark::DoNotOptimize(out.GetString());
      });
  state.SetBytesProcessed(static_cast<int64_t>(r.calls * text(which).size()));
  // The baseline is on top, so above 1 means write_json is faster: 3000 ns for the Writer against
  // 1500 ns gives 2.
  ipc_bench::report_ratio(state, r.base_ns / r.ours_ns,
                          std::string(NAMES[which]) + ": RapidJSON Writer time / write_json time, goal >= 1.5");
}

void BM_ReadJsonVsRapidJson(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const std::string& t = text(which);
  const auto r = ipc_bench::side_by_side(
      state,
      [&] {
        auto d = Data::read_json(t);
        if (!d) state.SkipWithError("does not decode");
        benchmark::DoNotOptimize(d);
      },
      [&] {
        // A new document for each parse, so its memory pool is allocated and released within the
        // measured time, unlike the pooled form in bench_ipc_decoder.cpp.
        rapidjson::Document doc;
        doc.Parse(t.data(), t.size());
        benchmark::DoNotOptimize(doc.HasParseError());
      });
  state.SetBytesProcessed(static_cast<int64_t>(r.calls * t.size()));
  ipc_bench::report_ratio(state, r.base_ns / r.ours_ns,
                          std::string(NAMES[which]) + ": RapidJSON DOM time / read_json time");
}

// Has to run after the timing loop, when state.iterations() holds the final count.
void label(benchmark::State& state) {
  state.SetLabel(NAMES[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text(static_cast<int>(state.range(0))).size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& t = text(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(t));
  label(state);
}

void BM_NlohmannDump(benchmark::State& state) {
  // Parsed once before the loop, which leaves only dump() on the clock.
  const auto j = nlohmann::json::parse(text(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(j.dump());
  label(state);
}

}  // namespace

BENCHMARK(BM_EncodeVsRapidJsonWriter)->DenseRange(0, 3)->UseManualTime();
BENCHMARK(BM_ReadJsonVsRapidJson)->DenseRange(0, 3)->UseManualTime();
BENCHMARK(BM_NlohmannParse)->DenseRange(0, 3);
BENCHMARK(BM_NlohmannDump)->DenseRange(0, 3);

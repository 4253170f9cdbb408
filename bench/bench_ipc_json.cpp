// Encode and decode of IPC messages (a Login, a SyncConfig, a 64 KiB block
// of bytes), next to nlohmann-json and RapidJSON parsing the same text.
// Bytes per second are of the JSON text.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>

#include "ipc/data.h"
#include "ipc_sample_messages.h"

namespace ipc = libkelvoran::ipc;
namespace data = libkelvoran::ipc::data;
using ipc::Data;

namespace {

using ipc_bench::block;
using ipc_bench::login;
using ipc_bench::sync_config;

const Data& message(int which) {
  static const Data all[] = {login(), sync_config(), block()};
  return all[which];
}

const std::string& text(int which) {
  static const std::string all[] = {*message(0).write_json(), *message(1).write_json(), *message(2).write_json()};
  return all[which];
}

void label(benchmark::State& state) {
  static const char* names[] = {"Login", "SyncConfig", "Block64K"};
  state.SetLabel(names[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text(static_cast<int>(state.range(0))).size()));
}

void BM_Encode(benchmark::State& state) {
  const Data& d = message(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(d.write_json());
  label(state);
}

void BM_Decode(benchmark::State& state) {
  const std::string& t = text(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Data::read_json(t));
  label(state);
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& t = text(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(t));
  label(state);
}

void BM_NlohmannDump(benchmark::State& state) {
  const auto j = nlohmann::json::parse(text(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(j.dump());
  label(state);
}

void BM_RapidJsonDomParse(benchmark::State& state) {
  const std::string& t = text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(t.data(), t.size());
    benchmark::DoNotOptimize(doc.HasParseError());
  }
  label(state);
}

}  // namespace

BENCHMARK(BM_Encode)->DenseRange(0, 2);
BENCHMARK(BM_Decode)->DenseRange(0, 2);
BENCHMARK(BM_NlohmannParse)->DenseRange(0, 2);
BENCHMARK(BM_NlohmannDump)->DenseRange(0, 2);
BENCHMARK(BM_RapidJsonDomParse)->DenseRange(0, 2);

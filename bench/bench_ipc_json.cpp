// Encode and decode of IPC messages (a Login, a SyncConfig, a 64 KiB block
// of bytes), next to nlohmann-json and RapidJSON parsing the same text.
// Bytes per second are of the JSON text.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>

#include "ipc/data.h"

namespace ipc = libkelvoran::ipc;
namespace data = libkelvoran::ipc::data;
using ipc::Data;

namespace {

Data login() {
  return data::Login{7, false, false, false, "123456789", "Some User", "", true, "", true, true, true, true,
                     true, true, false, false, false, false};
}

Data sync_config() {
  ipc::Config c;
  c.id = "123456789";
  c.enc_id = "00cGFzc3dvcmQ=";
  c.password = "00c2VjcmV0IHBhc3N3b3Jk";
  c.salt = "abcdef";
  c.key_pair = {ipc::json::Bytes(64, 171), ipc::json::Bytes(32, 17)};
  c.key_confirmed = true;
  c.keys_confirmed = {{"rs-ny.example.com", true}, {"rs-sg.example.com", false}};
  ipc::Config2 c2;
  c2.rendezvous_server = "rs-ny.example.com:21116";
  c2.nat_type = 1;
  c2.serial = 3;
  c2.trusted_devices_v2 = zqp_common::config::TomlValue(std::string(200, 'x'));
  for (int i = 0; i < 20; ++i) c2.options["option-key-" + std::to_string(i)] = i % 2 ? "Y" : "N";
  return data::SyncConfig{ipc::json::Box<ipc::ConfigPair>(ipc::ConfigPair{c, c2})};
}

// The shape of a file block in transit: a long array of byte numbers.
Data block() {
  ipc::json::Bytes b(64 * 1024);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return data::RawMessage{std::move(b)};
}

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

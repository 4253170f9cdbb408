// Frame decoding with the content after its tag (the written form) and
// before it (held as a value tree first), on the catalogue benchmark's
// messages: a Login, a SyncConfig and a 64 KiB block of bytes. Goal: the
// content-first route within 2x of the tag-first one.
#include <benchmark/benchmark.h>

#include "ipc/decoder.h"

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

Data block() {
  ipc::json::Bytes b(64 * 1024);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return data::RawMessage{std::move(b)};
}

// {"t":"N","c":C} and {"c":C,"t":"N"}.
struct Texts {
  std::string tag_first, content_first;
};
Texts texts_of(const Data& d) {
  Texts t;
  t.tag_first = *d.write_json();
  const std::string head = "{\"t\":\"" + std::string(d.name()) + "\",\"c\":";
  const std::string content = t.tag_first.substr(head.size(), t.tag_first.size() - head.size() - 1);
  t.content_first = "{\"c\":" + content + ",\"t\":\"" + std::string(d.name()) + "\"}";
  return t;
}

const Texts& texts(int which) {
  static const Texts all[] = {texts_of(login()), texts_of(sync_config()), texts_of(block())};
  return all[which];
}

void run(benchmark::State& state, bool content_first) {
  static const char* names[] = {"Login", "SyncConfig", "Block64K"};
  const auto& t = texts(static_cast<int>(state.range(0)));
  const std::string& text = content_first ? t.content_first : t.tag_first;
  for (auto _ : state) {
    auto d = ipc::decode_frame(text);
    if (!d) state.SkipWithError("does not decode");
    benchmark::DoNotOptimize(d);
  }
  state.SetLabel(names[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DecodeTagFirst(benchmark::State& state) { run(state, false); }
void BM_DecodeContentFirst(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_DecodeTagFirst)->DenseRange(0, 2);
BENCHMARK(BM_DecodeContentFirst)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();

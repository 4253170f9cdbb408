// Frame decoding with the content after its tag (the written form) and
// before it (held as a value tree first), on the catalogue benchmark's
// messages: a Login, a SyncConfig and a 64 KiB block of bytes. Goal: the
// content-first route within 2x of the tag-first one.
#include <benchmark/benchmark.h>

#include "ipc/decoder.h"
#include "ipc_sample_messages.h"

namespace ipc = libkelvoran::ipc;
namespace data = libkelvoran::ipc::data;
using ipc::Data;

namespace {

using ipc_bench::block;
using ipc_bench::login;
using ipc_bench::sync_config;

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

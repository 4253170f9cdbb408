// The service's front door, `decode_frame` (UTF-8 check and decoding of one
// frame), side by side with its baselines: one message of every kind of the
// catalogue (ipc_every_kind.h, as the encoder writes it), then list-heavy
// ones: 64 KiB blocks of patterned and of random bytes, a folder of 10 to
// 10,000 files written anew and an options map of 1,000 entries.
//   FrameVsRapidJson   decode into typed records vs a RapidJSON DOM parse of
//                      the same text with its UTF-8 validation on, as ours
//                      validates, in its allocation-free form (the DOM and
//                      its parse stack in memory pools over buffers of their
//                      own, reused by every parse) and the faster of its two
//                      ways to read a text ("rapidjson_to_nul" is 1 when that
//                      is up to the NUL after it); ratio = RapidJSON time /
//                      ours, goal >= 1.5 for the kinds that arrive at input
//                      rate, >= 1.3 for Login and SyncConfig, >= 1.0 for the
//                      others;
//                      simdjson's on-demand parser walking every value is
//                      given as a reference figure ("simdjson_ns").
//   ContentFirst       the content before its tag vs the written order
//                      (ratio = content-first time / tag-first, goal <= 1.5).
//   Utf8Check          the validator vs the byte-at-a-time loop it replaced
//                      (ratio = old time / new; GB/s of the new one).
#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <simdjson.h>

#include "ipc/decoder.h"
#include "ipc_compare.h"
#include "ipc_every_kind.h"
#include "ipc_sample_messages.h"
#include "text.h"

namespace ipc = libkelvoran::ipc;
using ipc::Data;

namespace {

struct Row {
  std::string name;
  Data message;
};

// Every kind in variant order, then the list-heavy messages.
const std::vector<Row>& rows() {
  static const auto all = [] {
    std::vector<Row> v;
    for (const Data& d : ipc_bench::every_kind_messages()) v.push_back({std::string(d.name()), d});
    v.push_back({"Block64K", ipc_bench::block()});
    v.push_back({"Block64KRandom", ipc_bench::random_block()});
    for (int files : {10, 100, 1000, 10000}) v.push_back({"NewWrite" + std::to_string(files), ipc_bench::new_write(files)});
    v.push_back({"Options1000", ipc_bench::options(1000)});
    return v;
  }();
  return all;
}

// The written text, and {"t":"N","c":C} and {"c":C,"t":"N"} (C is null for
// a unit kind, which is written without it).
struct Texts {
  std::string written, tag_first, content_first;
};
Texts texts_of(const Data& d) {
  Texts t;
  t.written = *d.write_json();
  const std::string head = "{\"t\":\"" + std::string(d.name()) + "\"";
  const std::string content =
      t.written.size() > head.size() + 1 ? t.written.substr(head.size() + 5, t.written.size() - head.size() - 6) : "null";
  t.tag_first = head + ",\"c\":" + content + "}";
  t.content_first = "{\"c\":" + content + ",\"t\":\"" + std::string(d.name()) + "\"}";
  return t;
}

const Texts& texts(std::size_t which) {
  static const auto all = [] {
    std::vector<Texts> v;
    for (const Row& row : rows()) v.push_back(texts_of(row.message));
    return v;
  }();
  return all[which];
}

// The kinds that arrive at input rate, and Login and SyncConfig, the messages
// of every connection, have higher bars.
const char* decode_goal(std::string_view name) {
  if (name == "Mouse" || name == "Keyboard" || name == "Whiteboard") return "goal >= 1.5";
  if (name == "Login" || name == "SyncConfig") return "goal >= 1.3";
  return "goal >= 1.0";
}

std::size_t row_named(std::string_view name) {
  for (std::size_t i = 0; i < rows().size(); ++i)
    if (rows()[i].name == name) return i;
  return 0;
}

void decode_or_fail(benchmark::State& state, const std::string& text) {
  auto d = ipc::decode_frame(text);
  if (!d) state.SkipWithError("does not decode");
  benchmark::DoNotOptimize(d);
}

// Visits every value, as a decoder that keeps them all must.
std::size_t walk(simdjson::ondemand::value v) {
  std::size_t n = 1;
  switch (v.type().value_unsafe()) {
    case simdjson::ondemand::json_type::array:
      for (auto e : v.get_array()) n += walk(e.value_unsafe());
      break;
    case simdjson::ondemand::json_type::object:
      for (auto f : v.get_object()) {
        benchmark::DoNotOptimize(f.unescaped_key().value_unsafe());
        n += walk(f.value().value_unsafe());
      }
      break;
    case simdjson::ondemand::json_type::number: benchmark::DoNotOptimize(v.get_number().value_unsafe()); break;
    case simdjson::ondemand::json_type::string: benchmark::DoNotOptimize(v.get_string().value_unsafe()); break;
    case simdjson::ondemand::json_type::boolean: benchmark::DoNotOptimize(v.get_bool().value_unsafe()); break;
    case simdjson::ondemand::json_type::null: benchmark::DoNotOptimize(v.is_null().value_unsafe()); break;
  }
  return n;
}

double simdjson_ns(const std::string& text) {
  simdjson::ondemand::parser parser;
  const simdjson::padded_string padded(text);
  using Clock = std::chrono::steady_clock;
  const int rounds = text.size() > 10000 ? 200 : 20000;
  std::size_t values = 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    auto doc = parser.iterate(padded);
    values += walk(doc.get_value().value_unsafe());
  }
  benchmark::DoNotOptimize(values);
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / rounds;
}

// RapidJSON as a user who picked it for speed runs it: one document whose
// values and parse stacks live in memory pools over buffers of their own,
// sized for the text once and reused by every parse, so that no parse
// allocates. UTF-8 is validated, as ours validates. It reads the text in two
// ways, bounded by its length (as ours is given a frame) or up to the NUL
// after it; which one is faster depends on the text and the machine, so a
// row first times both and measures against the faster.
class PooledRapidJson {
 public:
  using Pool = rapidjson::MemoryPoolAllocator<>;
  using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, Pool, Pool>;
  static constexpr unsigned FLAGS = rapidjson::kParseValidateEncodingFlag;

  explicit PooledRapidJson(const std::string& text) : _text(text) {
    // One parse over growing pools tells what the text needs; every block the
    // parse stacks take is within the parse pool's total, so a stack of that
    // size never grows and the parse pool twice over holds it with the rest.
    Pool values(1 << 20), stacks(1 << 20);
    Document probe(&values, 1024, &stacks);
    probe.Parse<FLAGS>(text.data(), text.size());
    const std::size_t stack = std::max<std::size_t>(stacks.Size(), 1024);
    _valueBuffer.resize(values.Size() + 1024);
    _stackBuffer.resize(2 * stack + 1024);
    _values.emplace(_valueBuffer.data(), _valueBuffer.size());
    _stacks.emplace(_stackBuffer.data(), _stackBuffer.size());
    _valueCapacity = _values->Capacity();
    _stackCapacity = _stacks->Capacity();
    _doc.emplace(&*_values, stack, &*_stacks);
  }

  bool parse_bounded() {
    _values->Clear();
    _stacks->Clear();
    _doc->Parse<FLAGS>(_text.data(), _text.size());
    return !_doc->HasParseError();
  }
  bool parse_terminated() {
    _values->Clear();
    _stacks->Clear();
    _doc->Parse<FLAGS>(_text.c_str());
    return !_doc->HasParseError();
  }
  // Whether the last parse went past the buffers (a pool took a new chunk).
  bool allocated() const { return _values->Capacity() != _valueCapacity || _stacks->Capacity() != _stackCapacity; }

  // Whether reading up to the NUL is the faster way for this text: both
  // ways in alternating batches for about 20 ms each, in the thread's CPU
  // time (a suspension on a loaded machine would otherwise pick the slower).
  bool terminated_is_faster() {
    using Clock = ipc_bench::ThreadCpuClock;
    auto batch = [](auto&& parse, long n) {
      const auto t0 = Clock::now();
      for (long i = 0; i < n; ++i) benchmark::DoNotOptimize(parse());
      return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    const double probe = std::max(1e-7, batch([&] { return parse_bounded(); }, 1));
    const long n = std::clamp(static_cast<long>(1e-3 / probe), 1L, 100'000L);
    double bounded = 0, terminated = 0;
    for (int round = 0; round < 20; ++round) {
      bounded += batch([&] { return parse_bounded(); }, n);
      terminated += batch([&] { return parse_terminated(); }, n);
    }
    return terminated < bounded;
  }

 private:
  const std::string& _text;
  std::vector<char> _valueBuffer, _stackBuffer;
  std::optional<Pool> _values, _stacks;
  std::size_t _valueCapacity = 0, _stackCapacity = 0;
  std::optional<Document> _doc;
};

void BM_FrameVsRapidJson(benchmark::State& state, std::size_t which) {
  const std::string& t = texts(which).written;
  PooledRapidJson rapid(t);
  bool parsed = true;
  const bool terminated = rapid.terminated_is_faster();
  const auto ours = [&] { decode_or_fail(state, t); };
  using Cpu = ipc_bench::ThreadCpuClock;
  const auto r = terminated
                     ? ipc_bench::side_by_side<Cpu>(state, ours, [&] { parsed &= rapid.parse_terminated(); })
                     : ipc_bench::side_by_side<Cpu>(state, ours, [&] { parsed &= rapid.parse_bounded(); });
  if (!parsed) state.SkipWithError("RapidJSON does not parse the text");
  if (rapid.allocated()) state.SkipWithError("RapidJSON's pools took memory beyond their buffers");
  state.counters["rapidjson_to_nul"] = terminated;
  state.counters["simdjson_ns"] = simdjson_ns(t);
  state.SetBytesProcessed(static_cast<int64_t>(r.calls * t.size()));
  ipc_bench::report_ratio(state, r.base_ns / r.ours_ns,
                          rows()[which].name + ": pooled RapidJSON DOM time / decode_frame time, " +
                              decode_goal(rows()[which].name));
}

void BM_ContentFirst(benchmark::State& state, std::size_t which) {
  const auto& t = texts(which);
  const auto r = ipc_bench::side_by_side<ipc_bench::ThreadCpuClock>(
      state, [&] { decode_or_fail(state, t.content_first); }, [&] { decode_or_fail(state, t.tag_first); });
  state.SetBytesProcessed(static_cast<int64_t>(r.calls * t.content_first.size()));
  ipc_bench::report_ratio(state, r.ours_ns / r.base_ns,
                          rows()[which].name + ": content-first time / tag-first time, goal <= 1.5");
}

// The check the validator replaced: one sequence at a time.
bool byte_at_a_time_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t min, cp;
    if ((b0 & 0xE0) == 0xC0) {
      len = 2, min = 0x80, cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, min = 0x800, cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, min = 0x10000, cp = b0 & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string mixed_text() {
  std::string s;
  while (s.size() < 64 * 1024) s += "Grüße aus Zürich, 東京の天気 — привет, мир 😀 plain words between them; ";
  return s;
}

void BM_Utf8Check(benchmark::State& state) {
  static const std::string samples[] = {texts(row_named("Block64K")).written, texts(row_named("SyncConfig")).written,
                                        mixed_text()};
  static const char* names[] = {"ASCII 64 KiB frame", "ASCII SyncConfig frame", "mixed text 64 KiB"};
  const std::string& s = samples[state.range(0)];
  const auto r = ipc_bench::side_by_side<ipc_bench::ThreadCpuClock>(
      state, [&] { benchmark::DoNotOptimize(zqp_common::text::is_valid_utf8(s)); },
      [&] { benchmark::DoNotOptimize(byte_at_a_time_utf8(s)); });
  state.counters["GB_per_s"] = static_cast<double>(s.size()) / r.ours_ns;
  state.SetBytesProcessed(static_cast<int64_t>(r.calls * s.size()));
  std::string label = std::string(names[state.range(0)]) + ": byte-at-a-time time / validator time, goal >= 1";
  if (state.range(0) < 2) label += ", GB_per_s >= 8";
  ipc_bench::report_ratio(state, r.base_ns / r.ours_ns, label);
}

// One row per message, named after it.
[[maybe_unused]] const bool registered = [] {
  for (std::size_t i = 0; i < rows().size(); ++i) {
    benchmark::RegisterBenchmark(("BM_FrameVsRapidJson/" + rows()[i].name).c_str(), BM_FrameVsRapidJson, i)
        ->UseManualTime();
  }
  for (std::size_t i = 0; i < rows().size(); ++i) {
    benchmark::RegisterBenchmark(("BM_ContentFirst/" + rows()[i].name).c_str(), BM_ContentFirst, i)->UseManualTime();
  }
  return true;
}();

BENCHMARK(BM_Utf8Check)->DenseRange(0, 2)->UseManualTime();



}  // namespace

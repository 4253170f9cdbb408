// The service's front door, `decode_frame` (UTF-8 check and decoding of one
// frame), side by side with its baselines: one message of every kind of the
// catalogue (ipc_every_kind.h, as the encoder writes it), then list-heavy
// ones: 64 KiB blocks of patterned and of random bytes, a folder of 10 to
// 10,000 files written anew and an options map of 1,000 entries.
//   FrameVsRapidJson   decode into typed records vs a RapidJSON DOM parse of
//                      the same text with its UTF-8 validation on, as ours
//                      validates (ratio = RapidJSON time / ours; goal >= 1.5
//                      for the kinds that arrive at input rate, >= 1.3 for
//                      Login and SyncConfig, >= 1.0 for the others);
//                      simdjson's on-demand parser walking every value is
//                      given as a reference figure ("simdjson_ns").
//   ContentFirst       the content before its tag vs the written order
//                      (ratio = content-first time / tag-first, goal <= 1.5).
//   Utf8Check          the validator vs the byte-at-a-time loop it replaced
//                      (ratio = old time / new; GB/s of the new one).
#include <iterator>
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

void BM_FrameVsRapidJson(benchmark::State& state, std::size_t which) {
  const std::string& t = texts(which).written;
  const auto r = ipc_bench::side_by_side(
      state, [&] { decode_or_fail(state, t); },
      [&] {
        rapidjson::Document doc;
        doc.Parse<rapidjson::kParseValidateEncodingFlag>(t.data(), t.size());
        benchmark::DoNotOptimize(doc.HasParseError());
      });
  state.counters["simdjson_ns"] = simdjson_ns(t);
  state.SetBytesProcessed(static_cast<int64_t>(r.calls * t.size()));
  ipc_bench::report_ratio(state, r.base_ns / r.ours_ns,
                          rows()[which].name + ": RapidJSON DOM time / decode_frame time, " +
                              decode_goal(rows()[which].name));
}

void BM_ContentFirst(benchmark::State& state, std::size_t which) {
  const auto& t = texts(which);
  const auto r = ipc_bench::side_by_side(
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
  const auto r = ipc_bench::side_by_side(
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

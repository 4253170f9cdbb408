// The JSON value forms of IPC contents: escaping, integers by width, floats,
// byte arrays, pairs, results, nesting and skipping, with nlohmann-json as
// the oracle for the plain JSON grammar.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/json/content.h"
#include "ipc/json/forms.h"
#include "ipc/json/keys.h"
#include "ipc/json/values.h"

namespace json = libkelvoran::ipc::json;

namespace {

template <class F>
std::string written(F&& f) {
  json::Writer w;
  f(w);
  return w.text();
}

// Runs `read` over `text`, then requires the end of the text; returns the
// error message or "" on success.
template <class F>
std::string read_error(std::string_view text, F&& read) {
  json::Reader r(text);
  auto v = read(r);
  if (!v) return v.error().message;
  if (auto f = r.finish(); !f) return f.error().message;
  return "";
}

// An object of strings as the oracle reads it.
json::StringMap oracle_map(const std::string& text) {
  const auto m = nlohmann::json::parse(text).get<std::unordered_map<std::string, std::string>>();
  return json::StringMap(m.begin(), m.end());
}

TEST(IpcJsonForms, StringEscapingIsByteExactAndReadsBack) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"\"\\\n\x01/", R"("\"\\\n\u0001/")"},
      {std::string("\b\f\r\t\x1f\x7f", 6), "\"\\b\\f\\r\\t\\u001f\x7f\""},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80", "\"gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written([&](auto& w) { w.string(c.in); }), c.out);
    json::Reader r(c.out);
    auto back = r.read_string();
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, c.in);
    EXPECT_EQ(nlohmann::json::parse(c.out).get<std::string>(), c.in);
  }
}

TEST(IpcJsonForms, StringReadingAgreesWithTheOracle) {
  // Escapes that our writer never produces but peers may.
  const char* texts[] = {R"("\u00e9\/\ud83d\ude00")", R"("\u0041\u00DF")", R"("tab\tend")"};
  for (const char* t : texts) {
    json::Reader r(t);
    auto s = r.read_string();
    ASSERT_TRUE(s) << t;
    EXPECT_EQ(*s, nlohmann::json::parse(t).get<std::string>()) << t;
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 500; ++i) {
    std::string s;
    const int n = static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) s.push_back(static_cast<char>(rng() % 128));
    const std::string text = written([&](auto& w) { w.string(s); });
    EXPECT_EQ(nlohmann::json::parse(text).get<std::string>(), s);
    const std::string theirs = nlohmann::json(s).dump();
    json::Reader r(theirs);
    auto back = r.read_string();
    ASSERT_TRUE(back) << theirs;
    EXPECT_EQ(*back, s);
  }
}

TEST(IpcJsonForms, StringSyntaxErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 7"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 1"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 1"},
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"\n  null", "invalid type: unit value, expected a string at line 2 column 6"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_error(c.text, [](json::Reader& r) { return r.read_string(); }), c.error) << c.text;
}

TEST(IpcJsonForms, IntegersByWidth) {
  enum Width { I32, U32, I64, U64 };
  struct Case {
    Width width;
    const char* text;
    const char* error;  // "" = reads back as the same number
  };
  const Case cases[] = {
      {I32, "-2147483648", ""},
      {I32, "2147483647", ""},
      {I32, "2147483648", "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
      {I32, "-2147483649", "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
      {U32, "4294967295", ""},
      {U32, "4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {U32, "-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {I64, "-9223372036854775808", ""},
      {I64, "9223372036854775807", ""},
      {I64, "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {U64, "18446744073709551615", ""},
      {U64, "0", ""},
      // Beyond 64 bits a number is a float, never an integer.
      {U64, "18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
      {I32, "5.0", "invalid type: floating point `5.0`, expected i32 at line 1 column 3"},
      {U32, "5.0", "invalid type: floating point `5.0`, expected u32 at line 1 column 3"},
      {I64, "5.0", "invalid type: floating point `5.0`, expected i64 at line 1 column 3"},
      {U64, "5.0", "invalid type: floating point `5.0`, expected u64 at line 1 column 3"},
      {I64, "1e2", "invalid type: floating point `100.0`, expected i64 at line 1 column 3"},
      {I32, "-0", "invalid type: floating point `-0.0`, expected i32 at line 1 column 2"},
      {I32, "\"7\"", "invalid type: string \"7\", expected i32 at line 1 column 3"},
      {I32, "true", "invalid type: boolean `true`, expected i32 at line 1 column 4"},
      {I32, "[1]", "invalid type: sequence, expected i32 at line 1 column 0"},
      {I32, "01", "invalid number at line 1 column 1"},
      {I32, "-", "EOF while parsing a value at line 1 column 1"},
      {I32, "1.", "EOF while parsing a value at line 1 column 2"},
      {I32, "1e400", "number out of range at line 1 column 5"},
      {I32, "7 8", "trailing characters at line 1 column 2"},
  };
  for (const auto& c : cases) {
    std::string err;
    std::string back;
    switch (c.width) {
      case I32: err = read_error(c.text, [&](json::Reader& r) { auto v = r.read_i32(); if (v) back = std::to_string(*v); return v; }); break;
      case U32: err = read_error(c.text, [&](json::Reader& r) { auto v = r.read_u32(); if (v) back = std::to_string(*v); return v; }); break;
      case I64: err = read_error(c.text, [&](json::Reader& r) { auto v = r.read_i64(); if (v) back = std::to_string(*v); return v; }); break;
      case U64: err = read_error(c.text, [&](json::Reader& r) { auto v = r.read_u64(); if (v) back = std::to_string(*v); return v; }); break;
    }
    EXPECT_EQ(err, c.error) << c.text;
    if (*c.error == 0) { EXPECT_EQ(back, c.text); }
  }
}

TEST(IpcJsonForms, IntegerWritingMatchesTheOracle) {
  std::mt19937_64 rng(11);
  std::vector<std::int64_t> values = {0, -1, 9, 10, 99, 100, 9999, 10000, 12345678,
                                      std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max()};
  for (int i = 0; i < 2000; ++i) values.push_back(static_cast<std::int64_t>(rng()) >> (rng() % 64));
  for (auto v : values) {
    EXPECT_EQ(written([&](auto& w) { w.i64(v); }), std::to_string(v));
    const auto u = static_cast<std::uint64_t>(v);
    EXPECT_EQ(written([&](auto& w) { w.u64(u); }), std::to_string(u));
  }
}

TEST(IpcJsonForms, FloatLayoutsOfBothWidths) {
  struct Case {
    double value;
    const char* f64;
    const char* f32;
  };
  const Case cases[] = {
      {0.0, "0.0", "0.0"},
      {-0.0, "-0.0", "-0.0"},
      {1.0, "1.0", "1.0"},
      {100.0, "100.0", "100.0"},
      {12.5, "12.5", "12.5"},
      {-1.5, "-1.5", "-1.5"},
      {0.0015, "0.0015", "0.0015"},
      {1e-5, "0.00001", "0.00001"},
      {1.5e-5, "0.000015", "0.000015"},
      {1e-6, "1e-6", "0.000001"},
      {1e-7, "1e-7", "1e-7"},
      {1.5e-7, "1.5e-7", "1.5e-7"},
      {1e13, "10000000000000.0", "1e13"},
      {1e12, "1000000000000.0", "1000000000000.0"},
      {1e16, "1e16", "1e16"},
      {1e15, "1000000000000000.0", "1e15"},
      {1e20, "1e20", "1e20"},
      {0.1, "0.1", "0.1"},
      {123456.75, "123456.75", "123456.75"},
  };
  for (const auto& c : cases) {
    std::string a, b;
    ASSERT_TRUE(json::append_f64(a, c.value));
    ASSERT_TRUE(json::append_f32(b, static_cast<float>(c.value)));
    EXPECT_EQ(a, c.f64) << c.value;
    EXPECT_EQ(b, c.f32) << c.value;
  }
  // Shortest digits read back exactly.
  std::mt19937_64 rng(3);
  for (int i = 0; i < 2000; ++i) {
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, 8);
    if (!std::isfinite(d)) continue;
    std::string s;
    json::append_f64(s, d);
    json::Reader r(s);
    auto back = r.read_f64();
    ASSERT_TRUE(back) << s;
    EXPECT_EQ(std::memcmp(&*back, &d, 8), 0) << s;
    EXPECT_TRUE(nlohmann::json::parse(s).is_number_float()) << s;
    const auto f = static_cast<float>(d);
    if (!std::isfinite(f)) continue;
    std::string t;
    json::append_f32(t, f);
    json::Reader r32(t);
    auto back32 = r32.read_f32();
    ASSERT_TRUE(back32) << t;
    EXPECT_EQ(std::memcmp(&*back32, &f, 4), 0) << t;
  }
}

TEST(IpcJsonForms, NonFiniteFloatsFailTheWrite) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    json::Writer w;
    w.begin_array();
    w.element();
    w.f64(v);
    w.end_array();
    EXPECT_EQ(w.text(), "[null]");
    auto done = std::move(w).finish();
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().message.find("not finite"), std::string::npos);
  }
  json::Writer w;
  w.f32(std::numeric_limits<float>::infinity());
  EXPECT_FALSE(std::move(w).finish());
  // 1e39 is beyond f32: it reads as an infinity, which cannot be written back.
  json::Reader r("1e39");
  auto f = r.read_f32();
  ASSERT_TRUE(f);
  EXPECT_TRUE(std::isinf(*f));
}

TEST(IpcJsonForms, ByteArrays) {
  EXPECT_EQ(written([](auto& w) { json::write_byte_array(w, json::Bytes{}); }), "[]");
  EXPECT_EQ(written([](auto& w) { json::write_byte_array(w, json::Bytes{0, 9, 10, 99, 100, 255}); }),
            "[0,9,10,99,100,255]");
  std::array<std::uint8_t, 32> zeros{};
  std::string expected = "[0";
  for (int i = 1; i < 32; ++i) expected += ",0";
  EXPECT_EQ(written([&](auto& w) { json::write_bytes32(w, zeros); }), expected + "]");

  json::Bytes big(3000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  const std::string text = written([&](auto& w) { w.bytes(big); });
  EXPECT_EQ(nlohmann::json::parse(text).get<json::Bytes>(), big);
  json::Reader r(text);
  auto back = json::read_bytes(r);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, big);

  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"[256]", "invalid value: integer `256`, expected u8 at line 1 column 4"},
      {"[-1]", "invalid value: integer `-1`, expected u8 at line 1 column 3"},
      {"[1.5]", "invalid type: floating point `1.5`, expected u8 at line 1 column 4"},
      {"\"ab\"", "invalid type: string \"ab\", expected a sequence at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      // Inside a compact run: each element that is not a plain byte is left
      // to the general reader, which names it.
      {"[1,01]", "invalid number at line 1 column 4"},
      {"[7,2,300,1]", "invalid value: integer `300`, expected u8 at line 1 column 8"},
      {"[7,1234]", "invalid value: integer `1234`, expected u8 at line 1 column 7"},
      {"[7,1e2]", "invalid type: floating point `100.0`, expected u8 at line 1 column 6"},
      {"[7,2.0,1]", "invalid type: floating point `2.0`, expected u8 at line 1 column 6"},
      {"[7,-1]", "invalid value: integer `-1`, expected u8 at line 1 column 5"},
      {"[7,\"x\"]", "invalid type: string \"x\", expected u8 at line 1 column 6"},
      {"[7,8,]", "trailing comma at line 1 column 5"},
      {"[7,8", "EOF while parsing a list at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text, json::read_bytes), c.error) << c.text;
}

TEST(IpcJsonForms, ByteArraysInEveryLayoutAndTheirReservation) {
  struct Case {
    const char* text;
    json::Bytes bytes;
  };
  const Case cases[] = {
      {"[]", {}},
      {"[0,255,7,10,99,100]", {0, 255, 7, 10, 99, 100}},
      {" [ 1 , 2,3 ,4 ] ", {1, 2, 3, 4}},
      {"[1,2,3\n,4,5]", {1, 2, 3, 4, 5}},
      {"[9]", {9}},
      {"[25]", {25}},
      {"[250]", {250}},
  };
  for (const auto& c : cases) {
    json::Reader r(c.text);
    auto b = json::read_bytes(r);
    ASSERT_TRUE(b) << c.text << ": " << b.error().message;
    EXPECT_EQ(*b, c.bytes) << c.text;
    EXPECT_TRUE(r.finish()) << c.text;
  }
  // The reservation comes from the array's own text: its element count in
  // the compact form, never more than one byte per byte of text, and no
  // more than the elements up to the array's end even when more text follows.
  const std::string text = "[[1,2,3],[4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20],\"a,b,c,d,e,f\"]";
  json::Reader r(text);
  ASSERT_TRUE(r.begin_array("a sequence"));
  bool first = true;
  ASSERT_TRUE(*r.next_element(first));
  auto a = json::read_bytes(r);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size(), 3u);
  EXPECT_EQ(a->capacity(), 3u);
  ASSERT_TRUE(*r.next_element(first));
  auto b = json::read_bytes(r);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->size(), 17u);
  EXPECT_EQ(b->capacity(), 17u);
  // Long runs, plain and broken by spaces, read whole.
  json::Bytes many;
  std::string plain = "[", spaced = "[";
  for (int i = 0; i < 300; ++i) {
    many.push_back(static_cast<std::uint8_t>(i * 7));
    const std::string n = std::to_string(many.back());
    plain += (i ? "," : "") + n;
    spaced += (i ? (i % 50 ? "," : " , ") : "") + n;
  }
  for (const std::string& t : {plain + "]", spaced + "]"}) {
    json::Reader all(t);
    auto read = json::read_bytes(all);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, many);
  }
  // The reserve is exact across the counter's words and rounds of words.
  for (const std::size_t n : {1u, 4u, 5u, 8u, 124u, 125u, 126u, 1000u, 2000u}) {
    SCOPED_TRACE(n);
    std::string t = "[0";
    for (std::size_t i = 1; i < n; ++i) t += ",0";
    t += "]";
    json::Reader r2(t);
    auto read = json::read_bytes(r2);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), n);
    EXPECT_EQ(read->capacity(), n);
  }
  // A text of commas only cannot make it reserve more than its own length.
  const std::string commas = "[" + std::string(1000, ',') + "]";
  json::Reader c(commas);
  ASSERT_TRUE(c.begin_array("a sequence"));
  EXPECT_LE(c.byte_array_hint(), commas.size());
}

TEST(IpcJsonForms, ResultForm) {
  EXPECT_EQ(written([](auto& w) { json::write_result(w, json::BytesResult{json::Bytes{1, 2}}); }), R"({"Ok":[1,2]})");
  EXPECT_EQ(written([](auto& w) { json::write_result(w, json::BytesResult{std::unexpected("x")}); }),
            R"({"Err":"x"})");
  struct Case {
    const char* text;
    const char* error;
    json::BytesResult value;
  };
  const Case cases[] = {
      {R"({"Ok":[1,2]})", "", json::Bytes{1, 2}},
      {R"( { "Ok" : [ ] } )", "", json::Bytes{}},
      {R"({"Err":"x"})", "", std::unexpected("x")},
      {R"("Ok")", "invalid type: string \"Ok\", expected enum Result at line 1 column 4", {}},
      {R"({"Maybe":1})", "unknown variant `Maybe`, expected `Ok` or `Err` at line 1 column 9", {}},
      {R"({"Ok":[1],"Err":"x"})", "expected value at line 1 column 9", {}},
      {R"({"Err":5})", "invalid type: integer `5`, expected a string at line 1 column 8", {}},
      {"[1]", "expected value at line 1 column 0", {}},
      {"{}", "invalid value: empty map, expected map with a single key at line 1 column 2", {}},
  };
  for (const auto& c : cases) {
    json::BytesResult got;
    EXPECT_EQ(read_error(c.text,
                         [&](json::Reader& r) {
                           auto v = json::read_bytes_result(r);
                           if (v) got = *v;
                           return v;
                         }),
              c.error)
        << c.text;
    if (*c.error == 0) { EXPECT_EQ(got, c.value) << c.text; }
  }
}

TEST(IpcJsonForms, PairsAndTuples) {
  EXPECT_EQ(written([](auto& w) { json::write_string_pair(w, "a", "b"); }), R"(["a","b"])");
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"(["a","b"])", ""},
      {R"(["a"])", "invalid length 1, expected a tuple of size 2 at line 1 column 5"},
      {"[]", "invalid length 0, expected a tuple of size 2 at line 1 column 2"},
      {R"(["a","b","c"])", "trailing characters at line 1 column 9"},
      {R"(["a","b",])", "trailing comma at line 1 column 9"},
      {R"({"a":"b"})", "invalid type: map, expected a tuple of size 2 at line 1 column 0"},
      {R"(["a",1])", "invalid type: integer `1`, expected a string at line 1 column 6"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text, json::read_string_pair), c.error) << c.text;
}

TEST(IpcJsonForms, OptionalValuesAndMaps) {
  EXPECT_EQ(written([](auto& w) {
              w.begin_object();
              json::write_option_string_field(w, "a", std::nullopt);
              json::write_option_bool_field(w, "b", false);
              json::write_i32_field(w, "c", -3);
              w.end_object();
            }),
            R"({"a":null,"b":false,"c":-3})");
  json::Reader r1("null");
  EXPECT_EQ(*json::read_option_string(r1), std::nullopt);
  json::Reader r2(R"("x")");
  EXPECT_EQ(*json::read_option_string(r2), "x");

  json::Reader r3(R"({"k":"1","j":"2","k":"3"})");
  auto m = json::read_string_map(r3);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (json::StringMap{{"k", "3"}, {"j", "2"}}));
  const json::StringMap sample{{"a\"", "b\n"}, {"", ""}};
  const std::string text = written([&](auto& w) { json::write_string_map(w, sample); });
  EXPECT_EQ(oracle_map(text), sample);
  EXPECT_EQ(read_error(R"({"k":1})", json::read_string_map),
            "invalid type: integer `1`, expected a string at line 1 column 6");
  EXPECT_EQ(read_error(R"({1:"a"})", json::read_string_map), "key must be a string at line 1 column 1");
  EXPECT_EQ(read_error(R"({"a" "b"})", json::read_string_map), "expected `:` at line 1 column 5");
  EXPECT_EQ(read_error(R"({"a":"b",})", json::read_string_map), "trailing comma at line 1 column 9");
}

// The map a message keeps: a key set again keeps its place and takes the
// new value (shorter or longer), lookups find every key before and after the
// index takes over and after the map is copied or moved, and a view of its
// own entries can be set.
TEST(IpcJsonForms, StringMapKeepsItsEntriesWholeThroughChangesCopiesAndMoves) {
  for (const int n : {3, 8, 9, 40, 1000}) {
    SCOPED_TRACE(n);
    auto key = [](int i) { return "option-key-" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 5), 'k'); };
    auto value = [](int i, int round) { return std::string(static_cast<std::size_t>((i * 7 + round * 3) % 23), 'a' + round); };
    json::StringMap m;
    std::unordered_map<std::string, std::string> want;
    std::vector<std::string> order;
    for (int round = 0; round < 3; ++round)
      for (int i = round; i < n; i += round + 1) {
        const bool added = m.insert_or_assign(key(i), value(i, round));
        EXPECT_EQ(added, !want.contains(key(i)));
        if (added) order.push_back(key(i));
        want[key(i)] = value(i, round);
      }
    // Key and value are views of the map's own bytes.
    const auto self = *m.find(key(1));
    EXPECT_TRUE(m.insert_or_assign(self.second, self.first));
    const std::string swapped = want[key(1)];
    want[swapped] = key(1);
    order.push_back(swapped);
    const json::StringMap copy = m;
    json::StringMap source = m;
    const json::StringMap moved = std::move(source);
    for (const json::StringMap* each : {static_cast<const json::StringMap*>(&m), &copy, &moved}) {
      ASSERT_EQ(each->size(), want.size());
      std::vector<std::string> seen;
      for (const auto& [k, v] : *each) {
        seen.emplace_back(k);
        EXPECT_EQ(v, want[std::string(k)]) << k;
      }
      EXPECT_EQ(seen, order);
      for (const auto& [k, v] : want) {
        const auto at = each->find(k);
        ASSERT_NE(at, each->end()) << k;
        EXPECT_EQ(at->second, v);
      }
      EXPECT_FALSE(each->contains("option-key-"));
      EXPECT_FALSE(each->contains(key(n)));
      EXPECT_EQ(*each, json::StringMap(want.begin(), want.end()));
    }
    json::StringMap other = copy;
    other.insert_or_assign(key(1), "changed");
    EXPECT_NE(other, copy);
    other.clear();
    EXPECT_TRUE(other.empty());
    EXPECT_EQ(other.find(key(1)), other.end());
  }
}

// Maps of strings read entry by entry in the compact form: whatever the
// text, the outcome (map or error, with its position) is the general map
// reader's; the stop byte of a string is met at every place in a word.
TEST(IpcJsonForms, CompactMapEntriesReadAsTheGeneralReaderDoes) {
  std::vector<std::string> texts = {
      R"({})",
      R"({"option-key-1":"Y","option-key-2":"N"})",
      R"({"k":"1","j":"2","k":"3"})",
      R"({"a\u0041":"b","é":"ü","x":"tab\tend"})",
      R"({ "a":"1" , "b" : "2" })",
      R"({"a":"1","b":2})",
      R"({"a":"1","b":"2",})",
      R"({"a":"1",,"b":"2"})",
      R"({"a":"1" "b":"2"})",
      R"({"a":"1","b":"\ud800"})",
      R"({"a":"1","":""})",
  };
  for (int at = 0; at < 18; ++at)
    for (const char* stop : {"\\\"", "\\n", "\xc3\xa9", "\t"}) {
      const std::string run(static_cast<std::size_t>(at), 'a');
      texts.push_back("{\"k" + run + stop + "\":\"v" + run + stop + "w\",\"" + run + "\":\"" + run + "\"}");
    }
  const std::string sample = R"({"ab":"cd","e\u0066":"g","h":"ij"})";
  for (std::size_t cut = 0; cut < sample.size(); ++cut) texts.push_back(sample.substr(0, cut));
  for (const auto& t : texts) {
    SCOPED_TRACE(t);
    json::Reader general(t);
    auto want = json::read_string_map(general);
    json::Reader fused(t);
    json::StringMap got;
    auto read = json::read_value(fused, got);
    ASSERT_EQ(static_cast<bool>(read), static_cast<bool>(want));
    if (!want) {
      EXPECT_EQ(read.error().message, want.error().message);
      continue;
    }
    EXPECT_EQ(got, *want);
    EXPECT_EQ(fused.pos(), general.pos());
    if (!t.empty() && t.find_first_of("\\\t") == std::string::npos) {
      EXPECT_EQ(got, oracle_map(t));
    }
  }
}

// The check of a held content: a string whose stop byte stands at any place
// of a word is passed or refused as the JSON grammar says.
TEST(IpcJsonForms, HeldStringsAreCheckedWhereverTheirStopByteFalls) {
  for (int at = 0; at < 18; ++at) {
    const std::string run(static_cast<std::size_t>(at), 'a');
    SCOPED_TRACE(at);
    for (const std::string& value : {run + "\\\"" + "b", run + "\xc3\xa9", run, run + "\\u0041"}) {
      const std::string text = "{\"" + run + "\":\"" + value + "\",\"n\":[true,false,null]}";
      EXPECT_TRUE(json::check_held_text(text, 0)) << text;
      EXPECT_EQ(nlohmann::json::parse(text)[run], nlohmann::json::parse("\"" + value + "\""));
    }
    for (const std::string& bad : {run + "\x01", run + "\\ud800", run + "\xc3", run + "\\x"}) {
      const std::string text = "{\"k\":\"" + bad + "\"}";
      EXPECT_FALSE(json::check_held_text(text, 0)) << text;
    }
  }
  for (const char* word : {"[tru]", "[fals]", "[nul]", "[truee]", "[nulL]", "[t]"})
    EXPECT_FALSE(json::check_held_text(word, 0)) << word;
}

TEST(IpcJsonForms, NestingIsLimitedButSkippingIsNot) {
  auto nest = [](int levels) -> std::string {
    const std::string text(static_cast<std::size_t>(levels), '[');
    json::Reader r(text);
    for (int i = 0; i < levels; ++i)
      if (auto b = r.begin_array("a sequence"); !b) return b.error().message;
    return "";
  };
  EXPECT_EQ(nest(127), "");
  EXPECT_EQ(nest(128), "recursion limit exceeded at line 1 column 127");

  // A deep unknown value is legal: skipped without recursion or limit.
  const int deep = 200000;
  const std::string text = std::string(deep, '[') + "{\"a\":[1,\"x\",null,true,{}]}" + std::string(deep, ']');
  json::Reader r(text);
  ASSERT_TRUE(r.skip_value());
  EXPECT_TRUE(r.finish());
}

TEST(IpcJsonForms, SkipValueChecksTheWholeSyntax) {
  struct Case {
    const char* text;
    const char* error;  // "" = valid JSON
  };
  const Case cases[] = {
      {R"({"a":[1,2,{"b":null}],"c":-1.5e+3,"d":"\u00e9"})", ""},
      {"[]", ""},
      {"{}", ""},
      {" [ [ ] , { } ] ", ""},
      {"[1,]", "trailing comma at line 1 column 3"},
      {R"({"a":1,})", "trailing comma at line 1 column 7"},
      {"{\"a\" 1}", "expected `:` at line 1 column 5"},
      {"{1:2}", "key must be a string at line 1 column 1"},
      {"[1 2]", "expected `,` or `]` at line 1 column 3"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 7"},
      {"[nul]", "expected ident at line 1 column 4"},
      {"[01]", "invalid number at line 1 column 2"},
      {"[\"\\q\"]", "invalid escape at line 1 column 4"},
      {"[", "EOF while parsing a value at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"}", "expected value at line 1 column 0"},
      {"[1]]", "trailing characters at line 1 column 3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error(c.text, [](json::Reader& r) { return r.skip_value(); }), c.error) << c.text;
    EXPECT_EQ(nlohmann::json::accept(c.text), *c.error == 0) << c.text;
  }
}

TEST(IpcJsonForms, SkippedStringsNeedOnlyTheFormOfTheirEscapes) {
  // A lone or mismatched surrogate is refused where a string is read, but a
  // skipped value only has to be well formed.
  for (const char* text : {R"("\ud800")", R"("\udc00x")", R"(["\ud800\u0041",{"\udfff":1}])", R"("\ud800\ud800")"}) {
    json::Reader r(text);
    EXPECT_TRUE(r.skip_value()) << text;
    EXPECT_TRUE(r.finish()) << text;
  }
  EXPECT_EQ(read_error(R"(["\ud80"])", [](json::Reader& r) { return r.skip_value(); }),
            "invalid escape at line 1 column 8");
}

TEST(IpcJsonForms, KeyClassificationComparesUnescapedBytes) {
  json::Reader r(R"({"t":1,"\u0063":2,"x":3,"T":4})");
  ASSERT_TRUE(r.begin_object("a map"));
  bool first = true;
  std::vector<json::KeyKind> kinds;
  while (true) {
    auto k = json::visit_tag_or_content_key(r, first);
    ASSERT_TRUE(k);
    kinds.push_back(*k);
    if (*k == json::KeyKind::End) break;
    ASSERT_TRUE(r.skip_value());
  }
  using K = json::KeyKind;
  EXPECT_EQ(kinds, (std::vector<K>{K::Tag, K::Content, K::Other, K::Other, K::End}));
}

}  // namespace

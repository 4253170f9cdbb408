#include "ipc/json/reader.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "ipc/json/writer.h"
#include "text.h"

namespace libkelvoran::ipc::json {

using detail::kStringStop;
using detail::plain_run;

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

constexpr std::uint32_t kTrueWord = 't' | 'r' << 8 | 'u' << 16 | static_cast<std::uint32_t>('e') << 24;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the well-formed UTF-8 sequence at s[i] (lead byte >= 0x80), or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len;
  std::uint32_t min;
  std::uint32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, min = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, min = 0x800, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

std::string describe_float(double f) {
  std::string s = "floating point `";
  if (!append_f64(s, f)) s += std::isnan(f) ? "NaN" : (f < 0 ? "-inf" : "inf");
  s += '`';
  return s;
}

}  // namespace

std::string one_of(const std::vector<std::string_view>& names) {
  std::string s;
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  s = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) s += ", ";
    s += '`';
    s += names[i];
    s += '`';
  }
  return s;
}

// ---------------------------------------------------------------- errors

Error Reader::error(std::string_view what) const {
  syntax_failed_ = true;
  return located(what);
}

Error Reader::located(std::string_view what) const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  const std::size_t end = std::min(pos_, text_.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return Error{fmt::format("{} at line {} column {}", what, line, end - line_start)};
}

Error Reader::invalid_type(std::string_view found, std::string_view expected) const {
  return located(fmt::format("invalid type: {}, expected {}", found, expected));
}
Error Reader::invalid_value(std::string_view found, std::string_view expected) const {
  return located(fmt::format("invalid value: {}, expected {}", found, expected));
}
Error Reader::invalid_length(std::size_t count, std::string_view expected) const {
  return located(fmt::format("invalid length {}, expected {}", count, expected));
}
Error Reader::unknown_variant(std::string_view name, std::string_view expected) const {
  return located(fmt::format("unknown variant `{}`, expected {}", name, expected));
}
Error Reader::missing_field(std::string_view key) const { return located(fmt::format("missing field `{}`", key)); }
Error Reader::duplicate_field(std::string_view key) const {
  return located(fmt::format("duplicate field `{}`", key));
}

Error Reader::eof_or(std::string_view what) const {
  return error(pos_ >= text_.size() ? "EOF while parsing a value" : what);
}

Error Reader::invalid_type_here(std::string_view expected) {
  const int c = peek();
  switch (c) {
    case 'n':
      if (auto r = literal("null"); !r) return r.error();
      return invalid_type("unit value", expected);
    case 't':
    case 'f': {
      auto b = read_bool();
      if (!b) return b.error();
      return invalid_type(*b ? "boolean `true`" : "boolean `false`", expected);
    }
    case '"': {
      std::string scratch;
      auto s = read_str(scratch);
      if (!s) return s.error();
      return invalid_type("string " + zqp_common::text::quoted(*s), expected);
    }
    case '[':
      return invalid_type("sequence", expected);
    case '{':
      return invalid_type("map", expected);
    default:
      if (c == '-' || is_digit(c)) {
        auto n = parse_number();
        if (!n) return n.error();
        switch (n->kind) {
          case Number::Kind::Unsigned: return invalid_type(fmt::format("integer `{}`", n->u), expected);
          case Number::Kind::Negative: return invalid_type(fmt::format("integer `{}`", n->i), expected);
          case Number::Kind::Float: return invalid_type(describe_float(n->f), expected);
        }
      }
      return eof_or("expected value");
  }
}

// ---------------------------------------------------------------- basics

Result<void> Reader::finish() {
  skip_ws();
  if (pos_ < text_.size()) return std::unexpected(error("trailing characters"));
  return {};
}

Result<void> Reader::enter(char closer) {
  if (depth_ >= MAX_DEPTH) return std::unexpected(error("recursion limit exceeded"));
  closers_[depth_] = closer;
  ++depth_;
  return {};
}

Result<void> Reader::literal(std::string_view word) {
  // The first byte has been checked by the caller. The words are "null",
  // "true" and "false": their first four bytes compare as one word.
  if (text_.size() - pos_ >= word.size() && word.size() >= 4) {
    std::uint32_t have, want;
    std::memcpy(&have, text_.data() + pos_, 4);
    std::memcpy(&want, word.data(), 4);
    if (have == want && (word.size() == 4 || text_.substr(pos_ + 4, word.size() - 4) == word.substr(4))) {
      pos_ += word.size();
      return {};
    }
  }
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
    if (text_[pos_] != word[i]) return std::unexpected(error("expected ident"));
    ++pos_;
  }
  return {};
}

Result<void> Reader::read_null() {
  if (peek() == 'n') return literal("null");
  return std::unexpected(invalid_type_here("unit"));
}

Result<bool> Reader::read_bool() {
  const int c = peek();
  // The whole word at once when it stands complete.
  if (text_.size() - pos_ >= 5) {
    std::uint32_t w;
    std::memcpy(&w, text_.data() + pos_, 4);
    if (w == kTrueWord) {
      pos_ += 4;
      return true;
    }
    if (c == 'f' && std::memcmp(text_.data() + pos_ + 1, "alse", 4) == 0) {
      pos_ += 5;
      return false;
    }
  }
  if (c == 't') {
    if (auto r = literal("true"); !r) return std::unexpected(r.error());
    return true;
  }
  if (c == 'f') {
    if (auto r = literal("false"); !r) return std::unexpected(r.error());
    return false;
  }
  return std::unexpected(invalid_type_here("a boolean"));
}

// ---------------------------------------------------------------- strings

// At the opening quote. With `out` null the string is only checked; with
// `view` set and no escape met, *view borrows from the text and *out stays
// empty.
Result<void> Reader::scan_string(std::string* out, std::string_view* view) {
  ++pos_;  // opening quote
  std::size_t run = pos_;
  bool copied = false;  // `out` holds the text so far
  const auto n = text_.size();
  while (true) {
    // Plain bytes, eight at a time while no word can hold a stop byte.
    pos_ = static_cast<std::size_t>(plain_run(text_.data() + pos_, text_.data() + n) - text_.data());
    if (pos_ >= n) return std::unexpected(error("EOF while parsing a string"));
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      if (out) {
        if (copied || !view) {
          out->append(text_.data() + run, pos_ - run);
          if (view) *view = *out;
        } else {
          *view = text_.substr(run, pos_ - run);
        }
      }
      ++pos_;
      return {};
    }
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence(text_, pos_);
      if (len == 0) return std::unexpected(error("invalid unicode code point"));
      pos_ += len;
      continue;
    }
    if (c < 0x20) {
      ++pos_;
      return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // Backslash.
    if (out) {
      out->append(text_.data() + run, pos_ - run);
      copied = true;
    }
    ++pos_;
    if (pos_ >= n) return std::unexpected(error("EOF while parsing a string"));
    const char e = text_[pos_++];
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return std::unexpected(error("invalid escape"));
    }
    if (plain) {
      if (out) out->push_back(plain);
      run = pos_;
      continue;
    }
    auto hex4 = [&]() -> Result<std::uint32_t> {
      if (pos_ + 4 > n) {
        pos_ = n;
        return std::unexpected(error("EOF while parsing a string"));
      }
      std::uint32_t v = 0;
      for (int k = 0; k < 4; ++k) {
        const int h = hex_value(text_[pos_++]);
        if (h < 0) return std::unexpected(error("invalid escape"));
        v = (v << 4) | static_cast<std::uint32_t>(h);
      }
      return v;
    };
    auto cp = hex4();
    if (!cp) return std::unexpected(cp.error());
    std::uint32_t code = *cp;
    // A string that is only checked (a skipped value) needs the escape's
    // form alone; surrogate pairs matter only where the text is used.
    if (!out) {
      run = pos_;
      continue;
    }
    if (code >= 0xDC00 && code <= 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (pos_ >= n || (text_[pos_] == '\\' && pos_ + 1 >= n)) {
        pos_ = n;
        return std::unexpected(error("EOF while parsing a string"));
      }
      if (text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
        return std::unexpected(error("unexpected end of hex escape"));
      pos_ += 2;
      auto low = hex4();
      if (!low) return std::unexpected(low.error());
      if (*low < 0xDC00 || *low > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
      code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
    }
    if (out) append_utf8(*out, code);
    run = pos_;
  }
}

Result<std::string_view> Reader::read_str(std::string& scratch) {
  if (peek() != '"') return std::unexpected(invalid_type_here("a string"));
  scratch.clear();
  std::string_view view;
  if (auto r = scan_string(&scratch, &view); !r) return std::unexpected(r.error());
  return view;
}

Result<void> Reader::read_string_into(std::string& out) {
  if (peek() != '"') return std::unexpected(invalid_type_here("a string"));
  out.clear();
  return scan_string(&out, nullptr);
}

Result<std::string> Reader::read_string() {
  if (peek() != '"') return std::unexpected(invalid_type_here("a string"));
  std::string s;
  if (auto r = scan_string(&s, nullptr); !r) return std::unexpected(r.error());
  return s;
}

// ---------------------------------------------------------------- numbers

Result<Number> Reader::parse_number() {
  const std::size_t start = pos_;
  const auto n = text_.size();
  const bool neg = pos_ < n && text_[pos_] == '-';
  if (neg) ++pos_;
  if (pos_ >= n) return std::unexpected(error("EOF while parsing a value"));
  std::uint64_t mag = 0;
  bool overflow = false;
  if (text_[pos_] == '0') {
    ++pos_;
    if (pos_ < n && is_digit(text_[pos_])) return std::unexpected(error("invalid number"));
  } else if (is_digit(text_[pos_])) {
    while (pos_ < n && is_digit(text_[pos_])) {
      const unsigned d = static_cast<unsigned>(text_[pos_] - '0');
      if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      if (!overflow) mag = mag * 10 + d;
      ++pos_;
    }
  } else {
    return std::unexpected(error("invalid number"));
  }
  bool is_float = overflow;
  bool neg_exp = false;
  if (pos_ < n && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= n) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return std::unexpected(error("invalid number"));
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) neg_exp = text_[pos_++] == '-';
    if (pos_ >= n) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return std::unexpected(error("invalid number"));
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  Number num;
  if (!is_float) {
    if (!neg) {
      num.kind = Number::Kind::Unsigned;
      num.u = mag;
      return num;
    }
    if (mag != 0 && mag <= (std::uint64_t{1} << 63)) {
      num.kind = Number::Kind::Negative;
      num.i = static_cast<std::int64_t>(0 - mag);
      return num;
    }
    // "-0" and integers below the signed range read as floats.
  }
  num.kind = Number::Kind::Float;
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  auto r = std::from_chars(first, last, num.f);
  if (r.ec == std::errc::result_out_of_range) {
    if (!neg_exp) return std::unexpected(error("number out of range"));
    num.f = neg ? -0.0 : 0.0;  // underflow
  } else if (r.ec != std::errc{} || std::isinf(num.f)) {
    return std::unexpected(error("number out of range"));
  }
  return num;
}

Result<Number> Reader::read_number(std::string_view expected) {
  const int c = peek();
  if (c != '-' && !is_digit(c)) return std::unexpected(invalid_type_here(expected));
  return parse_number();
}

template <class T>
Result<T> Reader::read_integer(std::string_view name) {
  const int c = peek();
  if (c != '-' && !is_digit(c)) return std::unexpected(invalid_type_here(name));
  // A plain integer in range (up to 18 digits, no leading zero, no fraction
  // or exponent, not "-0") in one pass; anything else, and every error, goes
  // the general way.
  {
    const std::size_t n = text_.size();
    const bool neg = c == '-';
    const std::size_t start = pos_ + neg;
    std::size_t p = start;
    std::uint64_t v = 0;
    while (p < n && p - start < 19 && is_digit(text_[p])) v = v * 10 + static_cast<unsigned>(text_[p++] - '0');
    const std::size_t digits = p - start;
    const bool plain = digits > 0 && digits <= 18 && (digits == 1 || text_[start] != '0') &&
                       (p >= n || (text_[p] != '.' && text_[p] != 'e' && text_[p] != 'E' && !is_digit(text_[p])));
    if (plain && !neg && v <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      pos_ = p;
      return static_cast<T>(v);
    }
    if constexpr (std::is_signed_v<T>) {
      if (plain && neg && v != 0 && v <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1) {
        pos_ = p;
        return static_cast<T>(static_cast<std::int64_t>(0 - v));
      }
    }
  }
  auto n = parse_number();
  if (!n) return std::unexpected(n.error());
  switch (n->kind) {
    case Number::Kind::Float: return std::unexpected(invalid_type(describe_float(n->f), name));
    case Number::Kind::Unsigned:
      if (n->u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value(fmt::format("integer `{}`", n->u), name));
      return static_cast<T>(n->u);
    case Number::Kind::Negative:
      if constexpr (std::is_unsigned_v<T>) {
        return std::unexpected(invalid_value(fmt::format("integer `{}`", n->i), name));
      } else {
        if (n->i < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
          return std::unexpected(invalid_value(fmt::format("integer `{}`", n->i), name));
        return static_cast<T>(n->i);
      }
  }
  return std::unexpected(error("invalid number"));
}

Result<std::int32_t> Reader::read_i32() { return read_integer<std::int32_t>("i32"); }
Result<std::uint32_t> Reader::read_u32() { return read_integer<std::uint32_t>("u32"); }
Result<std::int64_t> Reader::read_i64() { return read_integer<std::int64_t>("i64"); }
Result<std::uint64_t> Reader::read_u64() { return read_integer<std::uint64_t>("u64"); }
Result<std::uint8_t> Reader::read_u8() { return read_integer<std::uint8_t>("u8"); }

Result<double> Reader::read_f64() {
  auto n = read_number("f64");
  if (!n) return std::unexpected(n.error());
  switch (n->kind) {
    case Number::Kind::Unsigned: return static_cast<double>(n->u);
    case Number::Kind::Negative: return static_cast<double>(n->i);
    case Number::Kind::Float: return n->f;
  }
  return 0.0;
}

Result<float> Reader::read_f32() {
  const int c = peek();
  if (c != '-' && !is_digit(c)) return std::unexpected(invalid_type_here("f32"));
  const std::size_t start = pos_;
  // A short decimal without an exponent (as the writer makes most) is exact
  // as a float of its digits over a power of ten that floats hold exactly,
  // so one division rounds it as the decimal text rounds.
  {
    const std::size_t n = text_.size();
    std::size_t p = start + (c == '-');
    std::uint32_t m = 0;
    int digits = 0, fraction = 0;
    while (p < n && is_digit(text_[p]) && digits < 8) m = m * 10 + static_cast<unsigned>(text_[p++] - '0'), ++digits;
    const bool lone_zero_ok = digits > 0 && (digits == 1 || text_[start + (c == '-')] != '0');
    if (lone_zero_ok && p < n && text_[p] == '.') {
      ++p;
      while (p < n && is_digit(text_[p]) && digits < 8) m = m * 10 + static_cast<unsigned>(text_[p++] - '0'), ++digits, ++fraction;
    }
    const bool ends = p >= n || (!is_digit(text_[p]) && text_[p] != '.' && text_[p] != 'e' && text_[p] != 'E');
    if (lone_zero_ok && digits <= 7 && ends && (fraction > 0 || text_[p - 1] != '.')) {
      static constexpr float kPow10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
      const float f = static_cast<float>(m) / kPow10[fraction];
      pos_ = p;
      return c == '-' ? -f : f;
    }
  }
  auto n = parse_number();
  if (!n) return std::unexpected(n.error());
  // Nearest 32-bit float of the decimal text itself (no double rounding);
  // beyond the range this is an infinity.
  float f = 0;
  auto r = std::from_chars(text_.data() + start, text_.data() + pos_, f);
  if (r.ec == std::errc::result_out_of_range) {
    const double d = n->kind == Number::Kind::Float ? n->f
                     : n->kind == Number::Kind::Negative ? static_cast<double>(n->i)
                                                         : static_cast<double>(n->u);
    const bool big = std::fabs(d) > 1.0;
    f = big ? std::numeric_limits<float>::infinity() : 0.0f;
    if (std::signbit(d)) f = -f;
  }
  return f;
}

// ---------------------------------------------------------------- containers

Result<void> Reader::begin_object(std::string_view expected) {
  if (peek() != '{') return std::unexpected(invalid_type_here(expected));
  if (auto r = enter('}'); !r) return r;
  ++pos_;
  return {};
}

Result<void> Reader::begin_array(std::string_view expected) {
  if (peek() != '[') return std::unexpected(invalid_type_here(expected));
  if (auto r = enter(']'); !r) return r;
  ++pos_;
  return {};
}

Result<bool> Reader::next_key_spaced(bool& first, std::string_view& key) {
  int c = peek();
  if (first) {
    first = false;
    if (c == '}') {
      ++pos_;
      leave();
      return false;
    }
  } else if (c == ',') {
    ++pos_;
    c = peek();
    if (c == '}') return std::unexpected(error("trailing comma"));
  } else if (c == '}') {
    ++pos_;
    leave();
    return false;
  } else if (c >= 0) {
    return std::unexpected(error("expected `,` or `}`"));
  }
  if (c < 0) return std::unexpected(error("EOF while parsing an object"));
  if (c != '"') return std::unexpected(error("key must be a string"));
  // Most keys are plain ASCII followed directly by ":".
  {
    const char* const begin = text_.data() + pos_ + 1;
    const char* const end = text_.data() + text_.size();
    const char* const q = plain_run(begin, end);
    if (q + 1 < end && *q == '"' && q[1] == ':') {
      key = std::string_view(begin, static_cast<std::size_t>(q - begin));
      pos_ = static_cast<std::size_t>(q + 2 - text_.data());
      return true;
    }
  }
  key_scratch_.clear();
  std::string_view view;
  if (auto r = scan_string(&key_scratch_, &view); !r) return std::unexpected(r.error());
  key = view;
  c = peek();
  if (c != ':') return std::unexpected(error(c < 0 ? "EOF while parsing an object" : "expected `:`"));
  ++pos_;
  return true;
}

bool Reader::plain_string_entry(bool first, std::string_view& key, std::string_view& value) {
  const char* const base = text_.data();
  const char* const end = base + text_.size();
  const char* p = base + pos_;
  if (!first) {
    if (p == end || *p != ',') return false;
    ++p;
  }
  if (p == end || *p != '"') return false;
  const char* const k = ++p;
  p = plain_run(p, end);
  if (end - p < 3 || p[0] != '"' || p[1] != ':' || p[2] != '"') return false;
  const char* const v = p + 3;
  p = plain_run(v, end);
  if (p == end || *p != '"') return false;
  key = std::string_view(k, static_cast<std::size_t>(v - 3 - k));
  value = std::string_view(v, static_cast<std::size_t>(p - v));
  pos_ = static_cast<std::size_t>(p + 1 - base);
  return true;
}

bool Reader::plain_name_number_pair(std::string_view& name, std::uint64_t& number) {
  // The pair opens a container of its own: at the limit the general reader
  // reports it.
  if (depth_ >= MAX_DEPTH) return false;
  const char* const base = text_.data();
  const char* const end = base + text_.size();
  const char* p = base + pos_;
  if (end - p < 2 || p[0] != '[' || p[1] != '"') return false;
  const char* const k = p + 2;
  p = plain_run(k, end);
  if (end - p < 3 || p[0] != '"' || p[1] != ',') return false;
  const char* const key_end = p;
  p += 2;
  // Up to 19 digits always fit in 64 bits; a leading zero stands alone.
  const char* const digits = p;
  std::uint64_t v = 0;
  while (p < end && p - digits < 20 && is_digit(*p)) v = v * 10 + static_cast<unsigned>(*p++ - '0');
  const auto count = p - digits;
  if (count == 0 || count > 19 || (*digits == '0' && count > 1)) return false;
  if (p == end || *p != ']') return false;
  name = std::string_view(k, static_cast<std::size_t>(key_end - k));
  number = v;
  pos_ = static_cast<std::size_t>(p + 1 - base);
  return true;
}

namespace {

// At `p`: `head`, then a plain name and its closing quote. Returns the
// quote, with the name in `name`; null otherwise.
const char* head_and_plain_name(const char* p, const char* end, std::string_view head, std::string_view& name) {
  if (static_cast<std::size_t>(end - p) < head.size() + 2 || std::memcmp(p, head.data(), head.size()) != 0)
    return nullptr;
  const char* const start = p + head.size();
  const char* const q = plain_run(start, end);
  if (end - q < 2 || *q != '"') return nullptr;
  name = std::string_view(start, static_cast<std::size_t>(q - start));
  return q;
}

// The first `n` (at most 8) bytes at `p` as one word, for comparison with
// `word_of` a literal; eight bytes must be readable at `p`.
std::uint64_t head_word(const char* p, std::size_t n) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return n == 8 ? w : w & ((std::uint64_t{1} << (8 * n)) - 1);
}
constexpr std::uint64_t word_of(std::string_view s) {
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < s.size(); ++i) w |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[i])) << (8 * i);
  return w;
}

}  // namespace

std::optional<Reader::CompactTag> Reader::compact_tag() const {
  // The object opens a container: at the limit the general reader reports it.
  if (depth_ >= MAX_DEPTH) return std::nullopt;
  const char* const base = text_.data();
  const char* const end = base + text_.size();
  const char* const p = base + pos_;
  // The head and what follows the name compare as words where eight bytes
  // are there to read (the shortest tag, `{"t":""}`, has eight).
  constexpr std::string_view head = "{\"t\":\"";
  if (end - p < 8 || head_word(p, head.size()) != word_of(head)) return std::nullopt;
  const char* const q = plain_run(p + head.size(), end, base);
  if (q == end || *q != '"') return std::nullopt;
  CompactTag t;
  t.name = std::string_view(p + head.size(), static_cast<std::size_t>(q - p) - head.size());
  constexpr std::string_view content = "\",\"c\":";
  if (end - q >= 8 ? head_word(q, content.size()) == word_of(content)
                   : end - q >= 6 && std::memcmp(q, content.data(), content.size()) == 0) {
    t.content = true;
    t.end = static_cast<std::size_t>(q + content.size() - base);
    return t;
  }
  if (end - q < 2 || q[1] != '}') return std::nullopt;
  t.end = static_cast<std::size_t>(q + 2 - base);
  return t;
}

std::optional<Reader::CompactTag> Reader::compact_tag_end() const {
  const char* const base = text_.data();
  CompactTag t;
  const char* const q = head_and_plain_name(base + pos_, base + text_.size(), ",\"t\":\"", t.name);
  if (!q || q[1] != '}') return std::nullopt;
  t.end = static_cast<std::size_t>(q + 2 - base);
  return t;
}

Result<bool> Reader::next_element_spaced(bool& first) {
  const int c = peek();
  if (first) {
    first = false;
    if (c == ']') {
      ++pos_;
      leave();
      return false;
    }
    if (c < 0) return std::unexpected(error("EOF while parsing a list"));
    return true;
  }
  if (c == ',') {
    ++pos_;
    if (peek() == ']') return std::unexpected(error("trailing comma"));
    return true;
  }
  if (c == ']') {
    ++pos_;
    leave();
    return false;
  }
  return std::unexpected(error(c < 0 ? "EOF while parsing a list" : "expected `,` or `]`"));
}

Result<void> Reader::end_tuple(bool first) {
  const int c = peek();
  if (c == ']') {
    ++pos_;
    leave();
    return {};
  }
  if (c == ',' && !first) {
    ++pos_;
    if (peek() == ']') return std::unexpected(error("trailing comma"));
    return std::unexpected(error("trailing characters"));
  }
  if (c < 0) return std::unexpected(error("EOF while parsing a list"));
  return std::unexpected(error(first ? "trailing characters" : "expected `,` or `]`"));
}

// ---------------------------------------------------------------- byte arrays

std::size_t Reader::read_byte_run(std::vector<std::uint8_t>& out) {
  // Through a small buffer of our own: a byte stored into the vector may
  // alias its end pointer, which would then be reloaded for every byte.
  std::uint8_t chunk[64];
  std::size_t held = 0;
  // Before the held bytes go in while more of the array follows, unless the
  // caller made room: room for all of it. The elements after the position
  // (the separators up to "]") are counted; `ahead` of them are held
  // already. An array the run reads to its end takes one allocation of its
  // size without its text being counted.
  auto make_room = [&](std::size_t ahead) {
    if (out.capacity() - out.size() >= held) return;
    if (const std::size_t hint = byte_array_hint(); hint > 0) out.reserve(out.size() + held - ahead + hint - 1);
  };
  const std::size_t count = byte_run([&](std::uint8_t b) {
    chunk[held++] = b;
    if (held == sizeof chunk) {
      // The position is still before the separator ahead of this element.
      make_room(1);
      out.insert(out.end(), chunk, chunk + held);
      held = 0;
    }
  });
  if (held > 0 && pos_ < text_.size() && text_[pos_] != ']') make_room(0);
  out.insert(out.end(), chunk, chunk + held);
  return count;
}

template <class Sink>
std::size_t Reader::byte_run(Sink&& sink) {
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  const char* p = begin + pos_;
  std::size_t count = 0;
  // Four bytes must be readable at every element: the closing "]" and "}"
  // of a message stand after the last one, so only a cut text ends the run
  // early (the general reader then takes over).
  while (end - p >= 4) {
    const auto d0 = static_cast<unsigned>(static_cast<unsigned char>(p[0]) - '0');
    const auto d1 = static_cast<unsigned>(static_cast<unsigned char>(p[1]) - '0');
    const auto d2 = static_cast<unsigned>(static_cast<unsigned char>(p[2]) - '0');
    const char p3 = p[3];
    if (d0 > 9) break;
    // One, two or three digits without branching on which; the byte after
    // them is one already read, so no load waits for the length.
    const bool two = d1 <= 9;
    const bool three = two && d2 <= 9;
    const unsigned v = three ? d0 * 100 + d1 * 10 + d2 : two ? d0 * 10 + d1 : d0;
    const std::size_t len = 1 + two + three;
    const char next = three ? p3 : two ? static_cast<char>(d2 + '0') : static_cast<char>(d1 + '0');
    // Not a plain byte: a leading zero, above 255, more digits, a fraction
    // or an exponent.
    if ((d0 == 0 && len > 1) || v > 255 || is_digit(next) || next == '.' || next == 'e' || next == 'E') break;
    sink(static_cast<std::uint8_t>(v));
    ++count;
    p += len;
    pos_ = static_cast<std::size_t>(p - begin);
    if (next != ',' || end - p < 2 || !is_digit(p[1])) break;
    ++p;  // the comma; pos_ stays before it until the next element is read
  }
  return count;
}

namespace {

// The high bit of exactly those bytes of `w` that are `c`.
std::uint64_t bytes_equal_to(std::uint64_t w, char c) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
  const std::uint64_t x = w ^ (0x0101010101010101ull * static_cast<unsigned char>(c));
  return ~(((x & low7) + low7) | x) & ~low7;
}
// How many bytes such marks mark (without a population-count instruction,
// which the build does not assume).
std::size_t marked(std::uint64_t marks) {
  return static_cast<std::size_t>(((marks >> 7) * 0x0101010101010101ull) >> 56);
}

// How many `counted` bytes come before the first `stop` in [p, end), and
// where it is (`end` when none came); eight bytes at a time.
std::size_t count_before(const char* p, const char* const end, char counted, char stop, const char*& stop_at) {
  std::size_t n = 0;
  stop_at = end;
  for (; end - p >= 8; p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t at = bytes_equal_to(w, counted);
    if (const std::uint64_t s = bytes_equal_to(w, stop)) {
      stop_at = p + std::countr_zero(s) / 8;
      // The bytes below the first stop.
      return n + marked(at & ((s & (0 - s)) - 1));
    }
    n += marked(at);
  }
  for (; p < end; ++p) {
    if (*p == stop) {
      stop_at = p;
      return n;
    }
    n += *p == counted;
  }
  return n;
}

}  // namespace

std::size_t Reader::byte_array_hint() const {
  const char* const p = text_.data() + pos_;
  const char* const end = text_.data() + text_.size();
  if (p == end || *p == ']') return 0;
  const char* closer = nullptr;
  const std::size_t commas = count_before(p, end, ',', ']', closer);
  return closer != end ? commas + 1 : 0;
}

std::size_t Reader::map_entries_hint(std::size_t limit) const {
  const char* const p = text_.data() + pos_;
  const std::size_t room = text_.size() - pos_;
  const char* closer = nullptr;
  const std::size_t colons = count_before(p, p + std::min(room, limit * 64), ':', '}', closer);
  return std::min(colons, limit);
}

Reader::MapHint Reader::map_hint() const {
  const char* const p = text_.data() + pos_;
  const char* closer = nullptr;
  const std::size_t colons = count_before(p, text_.data() + text_.size(), ':', '}', closer);
  const auto span = static_cast<std::size_t>(closer - p);
  // n entries take at least 6n - 1 bytes ("":"" and a comma between two),
  // so colons inside strings cannot ask for more than the text could hold.
  return {std::min(colons, (span + 1) / 6), span};
}

// ---------------------------------------------------------------- skipping

Result<void> Reader::skip_number() {
  const auto n = text_.size();
  if (text_[pos_] == '-') ++pos_;
  if (pos_ >= n) return std::unexpected(error("EOF while parsing a value"));
  if (text_[pos_] == '0') {
    ++pos_;
    if (pos_ < n && is_digit(text_[pos_])) return std::unexpected(error("invalid number"));
  } else if (is_digit(text_[pos_])) {
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  } else {
    return std::unexpected(error("invalid number"));
  }
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    if (pos_ >= n) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return std::unexpected(error("invalid number"));
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return std::unexpected(error("invalid number"));
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  return {};
}

Result<void> Reader::skip_value() {
  // Inside a held content every skipped value is held as its tree would be.
  if (buffered_) return skip_held_value();
  // Open containers, innermost last: '[' or '{'. Only this buffer grows with
  // the nesting, never the call stack.
  std::string open;
  while (true) {
    // A value is expected here.
    bool scalar_done = false;
    int c = peek();
    switch (c) {
      case '[':
        ++pos_;
        if (peek() == ']') {
          ++pos_;
          scalar_done = true;
        } else {
          open.push_back('[');
        }
        break;
      case '{':
        ++pos_;
        c = peek();
        if (c == '}') {
          ++pos_;
          scalar_done = true;
          break;
        }
        if (c < 0) return std::unexpected(error("EOF while parsing an object"));
        if (c != '"') return std::unexpected(error("key must be a string"));
        if (auto r = scan_string(nullptr, nullptr); !r) return r;
        c = peek();
        if (c != ':') return std::unexpected(error(c < 0 ? "EOF while parsing an object" : "expected `:`"));
        ++pos_;
        open.push_back('{');
        break;
      case '"':
        if (auto r = scan_string(nullptr, nullptr); !r) return r;
        scalar_done = true;
        break;
      case 'n':
        if (auto r = literal("null"); !r) return r;
        scalar_done = true;
        break;
      case 't':
        if (auto r = literal("true"); !r) return r;
        scalar_done = true;
        break;
      case 'f':
        if (auto r = literal("false"); !r) return r;
        scalar_done = true;
        break;
      default:
        if (c == '-' || is_digit(c)) {
          if (auto r = skip_number(); !r) return r;
          scalar_done = true;
          break;
        }
        return std::unexpected(eof_or("expected value"));
    }
    if (!scalar_done) continue;
    // A value ended: close containers until one expects another value.
    while (true) {
      if (open.empty()) return {};
      c = peek();
      if (open.back() == '[') {
        if (c == ',') {
          ++pos_;
          if (peek() == ']') return std::unexpected(error("trailing comma"));
          break;
        }
        if (c == ']') {
          ++pos_;
          open.pop_back();
          continue;
        }
        return std::unexpected(error(c < 0 ? "EOF while parsing a list" : "expected `,` or `]`"));
      }
      if (c == ',') {
        ++pos_;
        c = peek();
        if (c == '}') return std::unexpected(error("trailing comma"));
        if (c < 0) return std::unexpected(error("EOF while parsing an object"));
        if (c != '"') return std::unexpected(error("key must be a string"));
        if (auto r = scan_string(nullptr, nullptr); !r) return r;
        c = peek();
        if (c != ':') return std::unexpected(error(c < 0 ? "EOF while parsing an object" : "expected `:`"));
        ++pos_;
        break;
      }
      if (c == '}') {
        ++pos_;
        open.pop_back();
        continue;
      }
      return std::unexpected(error(c < 0 ? "EOF while parsing an object" : "expected `,` or `}`"));
    }
  }
}

Result<void> Reader::skip_held_value() {
  // Containers opened here; the reader's own depth and closers keep the
  // budget, as a tree of the value would spend it.
  const int outer = depth_;
  std::string scratch;
  auto plain_bytes = [this] { return byte_run([](std::uint8_t) {}) > 0; };
  auto string_value = [&]() -> Result<void> {
    // A plain string is passed at once; one with escapes or other than
    // ASCII goes through the full string reader.
    const char* const end = text_.data() + text_.size();
    const char* const q = plain_run(text_.data() + pos_ + 1, end);
    if (q < end && *q == '"') {
      pos_ = static_cast<std::size_t>(q + 1 - text_.data());
      return {};
    }
    std::string_view view;
    scratch.clear();
    return scan_string(&scratch, &view);
  };
  // "true", "false" and "null" standing whole, compared as words.
  auto word = [this](std::string_view w) -> Result<void> {
    std::uint32_t have, want;
    if (text_.size() - pos_ >= w.size()) {
      std::memcpy(&have, text_.data() + pos_ + w.size() - 4, 4);
      std::memcpy(&want, w.data() + w.size() - 4, 4);
      if (have == want && text_[pos_] == w[0]) {
        pos_ += w.size();
        return {};
      }
    }
    return literal(w);
  };
  auto key_and_colon = [&]() -> Result<void> {
    // A plain key followed directly by ":" (as the writer makes them) is
    // passed at once; anything else goes through the full string reader.
    if (pos_ < text_.size() && text_[pos_] == '"') {
      const char* const end = text_.data() + text_.size();
      const char* const q = plain_run(text_.data() + pos_ + 1, end);
      if (end - q >= 2 && q[0] == '"' && q[1] == ':') {
        pos_ = static_cast<std::size_t>(q + 2 - text_.data());
        return {};
      }
    }
    int c = peek();
    if (c < 0) return std::unexpected(error("EOF while parsing an object"));
    if (c != '"') return std::unexpected(error("key must be a string"));
    if (auto r = string_value(); !r) return r;
    c = peek();
    if (c != ':') return std::unexpected(error(c < 0 ? "EOF while parsing an object" : "expected `:`"));
    ++pos_;
    return {};
  };
  while (true) {
    bool value_done = false;
    int c = peek();
    switch (c) {
      case '[': {
        // A file entry ["name",123] as the writer makes it goes in one step.
        std::string_view name;
        std::uint64_t number;
        if (plain_name_number_pair(name, number)) {
          value_done = true;
          break;
        }
        if (auto e = enter(']'); !e) return e;
        ++pos_;
        if (peek() == ']') {
          ++pos_;
          leave();
          value_done = true;
          break;
        }
        // Most arrays that are held are byte arrays: their plain run goes
        // at once, the rest (if any) element by element.
        if (plain_bytes()) value_done = true;
        break;
      }
      case '{':
        if (auto e = enter('}'); !e) return e;
        ++pos_;
        if (peek() == '}') {
          ++pos_;
          leave();
          value_done = true;
          break;
        }
        if (auto k = key_and_colon(); !k) return k;
        break;
      case '"':
        if (auto r = string_value(); !r) return r;
        value_done = true;
        break;
      case 'n':
        if (auto r = word("null"); !r) return r;
        value_done = true;
        break;
      case 't':
        if (auto r = word("true"); !r) return r;
        value_done = true;
        break;
      case 'f':
        if (auto r = word("false"); !r) return r;
        value_done = true;
        break;
      default:
        if (c == '-' || is_digit(c)) {
          if (auto n = parse_number(); !n) return std::unexpected(n.error());
          value_done = true;
          break;
        }
        return std::unexpected(eof_or("expected value"));
    }
    if (!value_done) continue;
    // A value ended: close containers until one expects another value.
    while (true) {
      if (depth_ == outer) return {};
      c = peek();
      if (closers_[depth_ - 1] == ']') {
        if (c == ',') {
          ++pos_;
          if (peek() == ']') return std::unexpected(error("trailing comma"));
          if (plain_bytes()) continue;
          break;
        }
        if (c == ']') {
          ++pos_;
          leave();
          continue;
        }
        return std::unexpected(error(c < 0 ? "EOF while parsing a list" : "expected `,` or `]`"));
      }
      if (c == ',') {
        ++pos_;
        if (peek() == '}') return std::unexpected(error("trailing comma"));
        if (auto k = key_and_colon(); !k) return k;
        break;
      }
      if (c == '}') {
        ++pos_;
        leave();
        continue;
      }
      return std::unexpected(error(c < 0 ? "EOF while parsing an object" : "expected `,` or `}`"));
    }
  }
}

}  // namespace libkelvoran::ipc::json

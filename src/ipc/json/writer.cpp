#include "ipc/json/writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "ipc/json/reader.h"

namespace libkelvoran::ipc::json {

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of v, right to left: four at a time while v >= 10000, then
// pairs from the table, then a last single digit. Returns the first char.
char* format_u64(char* end, std::uint64_t v) {
  char* p = end;
  while (v >= 10000) {
    const auto rem = static_cast<unsigned>(v % 10000);
    v /= 10000;
    p -= 4;
    std::memcpy(p, kDigitPairs + 2 * (rem / 100), 2);
    std::memcpy(p + 2, kDigitPairs + 2 * (rem % 100), 2);
  }
  auto n = static_cast<unsigned>(v);
  if (n >= 100) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * (n % 100), 2);
    n /= 100;
  }
  if (n >= 10) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * n, 2);
  } else {
    *--p = static_cast<char>('0' + n);
  }
  return p;
}

constexpr char kHex[] = "0123456789abcdef";

// "d,", "dd," or "ddd," of every byte value, padded to four bytes.
struct ByteTexts {
  char text[256][4];
  std::uint8_t length[256];
};
constexpr ByteTexts kByteTexts = [] {
  ByteTexts t{};
  for (int b = 0; b < 256; ++b) {
    int n = 0;
    if (b >= 100) t.text[b][n++] = static_cast<char>('0' + b / 100);
    if (b >= 10) t.text[b][n++] = static_cast<char>('0' + b / 10 % 10);
    t.text[b][n++] = static_cast<char>('0' + b % 10);
    t.text[b][n++] = ',';
    t.length[b] = static_cast<std::uint8_t>(n);
  }
  return t;
}();

// 0 = copy, otherwise the escape letter ('u' for \u00XX).
constexpr auto kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

// Shortest round-trip digits of a finite non-zero magnitude: digits and the
// exponent n for which value = 0.d1d2... x 10^n.
template <class F>
int shortest_digits(F v, char* digits, int& count) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  count = 0;
  while (p < r.ptr && *p != 'e') {
    if (*p != '.') digits[count++] = *p;
    ++p;
  }
  int exp = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, exp);
  return exp + 1;
}

// Lays out digits d (m of them) with value 0.d x 10^n. `whole_max` is the
// largest n written without exponent, `frac_min` the smallest.
void lay_out(std::string& out, const char* d, int m, int n, int whole_max, int frac_min) {
  if (n >= m && n <= whole_max) {
    out.append(d, m);
    out.append(static_cast<std::size_t>(n - m), '0');
    out.append(".0");
  } else if (n > 0 && n <= whole_max) {
    out.append(d, n);
    out.push_back('.');
    out.append(d + n, m - n);
  } else if (n <= 0 && n >= frac_min) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-n), '0');
    out.append(d, m);
  } else {
    out.push_back(d[0]);
    if (m > 1) {
      out.push_back('.');
      out.append(d + 1, m - 1);
    }
    out.push_back('e');
    append_i64(out, n - 1);
  }
}

template <class F>
bool append_float(std::string& out, F v, int whole_max, int frac_min) {
  if (!std::isfinite(v)) return false;
  if (std::signbit(v)) out.push_back('-');
  if (v == 0) {
    out.append("0.0");
    return true;
  }
  char digits[32];
  int m = 0;
  const int n = shortest_digits(std::fabs(v), digits, m);
  lay_out(out, digits, m, n, whole_max, frac_min);
  return true;
}

}  // namespace

void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = format_u64(end, v);
  out.append(p, end);
}

void append_i64(std::string& out, std::int64_t v) {
  char buf[24];
  char* end = buf + sizeof buf;
  const std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  char* p = format_u64(end, mag);
  if (v < 0) *--p = '-';
  out.append(p, end);
}

namespace {

// Whether an 8-byte word may hold a quote, a backslash or a control
// character (false positives only cost the byte-wise check).
inline bool may_need_escape(std::uint64_t w) { return detail::escape_marks(w) != 0; }

}  // namespace

void append_escaped(std::string& out, std::string_view v) {
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < v.size();) {
    if (v.size() - i >= 8) {
      std::uint64_t w;
      std::memcpy(&w, v.data() + i, 8);
      if (!may_need_escape(w)) {
        i += 8;
        continue;
      }
    }
    const char e = kEscape[static_cast<unsigned char>(v[i++])];
    if (e == 0) continue;
    --i;
    out.append(v.data() + run, i - run);
    run = i + 1;
    if (e == 'u') {
      const auto c = static_cast<unsigned char>(v[i]);
      const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(esc, 6);
    } else {
      const char esc[2] = {'\\', e};
      out.append(esc, 2);
    }
    ++i;
  }
  out.append(v.data() + run, v.size() - run);
  out.push_back('"');
}

// f64: plain up to 16 integer digits, 0.000ddd down to four zeros.
bool append_f64(std::string& out, double v) { return append_float(out, v, 16, -4); }
// f32: plain up to 13 integer digits, 0.00000ddd down to five zeros.
bool append_f32(std::string& out, float v) { return append_float(out, v, 13, -5); }

void Writer::key(std::string_view name) {
  separate();
  append_escaped(out_, name);
  out_.push_back(':');
}

void Writer::element() { separate(); }

void Writer::i64(std::int64_t v) { append_i64(out_, v); }
void Writer::u64(std::uint64_t v) { append_u64(out_, v); }
void Writer::string(std::string_view v) { append_escaped(out_, v); }

void Writer::bytes(std::span<const std::uint8_t> v) {
  if (v.empty()) {
    out_.append("[]");
    return;
  }
  // Every element is written as its digits and a comma from one table entry
  // of four bytes (no branch on the number of digits); the last comma
  // becomes the closing bracket.
  const std::size_t old = out_.size();
  out_.resize_and_overwrite(old + 1 + 4 * v.size(), [&](char* buf, std::size_t) {
    char* p = buf + old;
    *p++ = '[';
    for (const std::uint8_t b : v) {
      std::memcpy(p, kByteTexts.text[b], 4);
      p += kByteTexts.length[b];
    }
    p[-1] = ']';
    return static_cast<std::size_t>(p - buf);
  });
}

void Writer::f64(double v) {
  if (!append_f64(out_, v)) {
    null();
    fail("a floating-point value that is not finite cannot be written");
  }
}

void Writer::f32(float v) {
  if (!append_f32(out_, v)) {
    null();
    fail("a floating-point value that is not finite cannot be written");
  }
}

zqp_common::Result<std::string> Writer::finish() && {
  if (failed()) return zqp_common::fail(failure_);
  return std::move(out_);
}

std::string pretty_text(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  int depth = 0;
  const auto newline = [&] {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    switch (c) {
      case '"': {
        // Copy the string with its escapes as it is.
        const std::size_t start = i++;
        while (i < compact.size() && compact[i] != '"') i += compact[i] == '\\' ? 2 : 1;
        out.append(compact.substr(start, i - start + 1));
        break;
      }
      case '{':
      case '[':
        out.push_back(c);
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out.push_back(compact[++i]);
        } else {
          ++depth;
          newline();
        }
        break;
      case '}':
      case ']':
        --depth;
        newline();
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        newline();
        break;
      case ':':
        out.append(": ");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace libkelvoran::ipc::json

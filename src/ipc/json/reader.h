// Pull reader of the IPC JSON texts: reads values straight from the frame's
// bytes, copying only strings and byte arrays out. Every reading operation
// first skips whitespace and fails with an error whose text ends in
// " at line L column C" (line from 1, column = bytes read on that line).
//
// Reading a type: `zqp_common::Result<void> read_json(json::Reader&, T&)`
// (see writer.h). Objects are read with
//
//   if (auto r = rd.begin_object(expected); !r) return r;   // "{" (depth +1)
//   bool first = true; std::string_view key;
//   while (true) {
//     auto more = rd.next_key(first, key);                   // key and ":"
//     if (!more) return std::unexpected(more.error());
//     if (!*more) break;                                     // "}" consumed
//     if (key == "x") ... else if (auto s = rd.skip_value(); !s) return s;
//   }
//
// and arrays with `begin_array` / `next_element`. `FieldSet` tracks which
// fields came, for the duplicate and missing-field errors.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "error.h"

namespace libkelvoran::ipc::json {

using zqp_common::Error;
template <class T>
using Result = zqp_common::Result<T>;

// Arrays and objects that may be open at once while values are read;
// `skip_value` does not count.
inline constexpr int MAX_DEPTH = 127;

// A JSON number as read: a non-negative integer, a negative integer, or a
// float (a fraction, an exponent, "-0" or an integer beyond 64 bits).
struct Number {
  enum class Kind { Unsigned, Negative, Float } kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

namespace detail {

// Bytes that end a plain run inside a string: quote, backslash, control
// characters and the start of a multi-byte sequence.
inline constexpr auto kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

// The high bit of each byte of an 8-byte word (read little-endian) that is
// a quote, a backslash or a control character. Bytes above the first such
// byte may be marked falsely (a borrow carries into them); the lowest mark
// is always exact.
inline std::uint64_t escape_marks(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const std::uint64_t control = (w - ones * 0x20) & ~w & highs;
  const std::uint64_t q = w ^ (ones * '"');
  const std::uint64_t quote = (q - ones) & ~q & highs;
  const std::uint64_t b = w ^ (ones * '\\');
  const std::uint64_t backslash = (b - ones) & ~b & highs;
  return control | quote | backslash;
}
// The same, also marking the bytes that are not ASCII.
inline std::uint64_t stop_marks(std::uint64_t w) { return escape_marks(w) | (w & 0x8080808080808080ull); }
static_assert(std::endian::native == std::endian::little, "words are read little-endian");

// The end of the plain run at p: the first byte that is a quote, a
// backslash, a control character or not ASCII (or `end`).
inline const char* plain_run(const char* p, const char* const end) {
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (const std::uint64_t marks = stop_marks(w)) return p + (std::countr_zero(marks) >> 3);
    p += 8;
  }
  while (p < end && !kStringStop[static_cast<unsigned char>(*p)]) ++p;
  return p;
}
// The same where the eight bytes before `end` are readable from `floor`
// (the start of the text): the last bytes are read in one word too.
inline const char* plain_run(const char* p, const char* const end, const char* const floor) {
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (const std::uint64_t marks = stop_marks(w)) return p + (std::countr_zero(marks) >> 3);
    p += 8;
  }
  if (p == end || end - floor < 8) return plain_run(p, end);
  std::uint64_t w;
  std::memcpy(&w, end - 8, 8);
  // The bytes from p on, at the bottom; the zeros shifted in above them
  // count as stops, at `end`.
  w >>= 8 * (8 - (end - p));
  return p + (std::countr_zero(stop_marks(w)) >> 3);
}


// The last `c` in [begin, end), or null; eight bytes at a time.
inline const char* last_of(char c, const char* const begin, const char* end) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
  const std::uint64_t pattern = 0x0101010101010101ull * static_cast<unsigned char>(c);
  for (; end - begin >= 8; end -= 8) {
    std::uint64_t w;
    std::memcpy(&w, end - 8, 8);
    const std::uint64_t x = w ^ pattern;
    // Exactly the bytes equal to c (no borrow runs between bytes).
    if (const std::uint64_t marks = ~(((x & low7) + low7) | x) & ~low7)
      return end - 8 + ((63 - std::countl_zero(marks)) >> 3);
  }
  while (end > begin)
    if (*--end == c) return end;
  return nullptr;
}

// Whether the `n` bytes at `a` and at `b` are equal; keys and names are
// short, and their words compare faster than a call to memcmp.
inline bool equal_bytes(const char* a, const char* b, std::size_t n) {
  if (n >= 8) {
    std::uint64_t x, y;
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return false;
    }
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
  }
  if (n >= 4) {
    std::uint32_t x0, y0, x1, y1;
    std::memcpy(&x0, a, 4);
    std::memcpy(&y0, b, 4);
    std::memcpy(&x1, a + n - 4, 4);
    std::memcpy(&y1, b + n - 4, 4);
    return x0 == y0 && x1 == y1;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace detail

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::size_t pos() const { return pos_; }
  std::string_view text() const { return text_; }
  int depth() const { return depth_; }

  // Skips whitespace; returns the next byte or -1 at the end.
  int peek() {
    skip_ws();
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
  }
  static bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
  void skip_ws() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }
  // Only whitespace may follow.
  Result<void> finish();

  // --- errors (position appended) ---
  // A syntax error of the JSON grammar (also raises `syntax_failed()`).
  Error error(std::string_view text) const;
  Error invalid_type(std::string_view found, std::string_view expected) const;
  Error invalid_value(std::string_view found, std::string_view expected) const;
  Error invalid_length(std::size_t count, std::string_view expected) const;
  Error unknown_variant(std::string_view name, std::string_view expected) const;
  Error missing_field(std::string_view key) const;
  Error duplicate_field(std::string_view key) const;
  // Reads the value at the position (as far as needed to describe it) and
  // returns the invalid-type error for it, or the syntax error met on the way.
  Error invalid_type_here(std::string_view expected);

  // --- scalars ---
  Result<void> read_null();
  Result<bool> read_bool();
  Result<std::string> read_string();
  // The same into `out` (replaced), which keeps its storage.
  Result<void> read_string_into(std::string& out);
  // A string that may borrow from the text when it holds no escapes; else
  // unescaped into `scratch`.
  Result<std::string_view> read_str(std::string& scratch);
  // Any number; a value that is not a number fails with the invalid-type
  // error for `expected`.
  Result<Number> read_number(std::string_view expected);
  Result<std::int32_t> read_i32();
  Result<std::uint32_t> read_u32();
  Result<std::int64_t> read_i64();
  Result<std::uint64_t> read_u64();
  Result<std::uint8_t> read_u8();
  Result<double> read_f64();
  Result<float> read_f32();

  // --- containers ---
  // Consumes "{" / "[" (invalid type for `expected` otherwise).
  Result<void> begin_object(std::string_view expected);
  Result<void> begin_array(std::string_view expected);
  // Next member of an open object: true with its key (":" consumed), false
  // when "}" ends the object (consumed).
  Result<bool> next_key(bool& first, std::string_view& key) {
    // Compact text (as the writer makes it): `"key":` right at the position,
    // after its "," unless first.
    const char* const end = text_.data() + text_.size();
    const char* p = text_.data() + pos_;
    if (p < end && *p == '}') {
      ++pos_;
      leave();
      first = false;
      return false;
    }
    if (!first && p < end && *p == ',') ++p;
    if ((first || p != text_.data() + pos_) && p < end && *p == '"') {
      const char* const q = detail::plain_run(p + 1, end);
      if (end - q >= 2 && *q == '"' && q[1] == ':') {
        key = std::string_view(p + 1, static_cast<std::size_t>(q - p - 1));
        pos_ = static_cast<std::size_t>(q + 2 - text_.data());
        first = false;
        return true;
      }
    }
    return next_key_spaced(first, key);
  }
  // Fast path of maps of strings, where `next_key` would come: a plain
  // `"key":"value"` entry in the writer's compact form (after its "," unless
  // first; ASCII without escapes) is consumed, both texts borrowed from the
  // text. Anything else is left for the general reader (false).
  bool plain_string_entry(bool first, std::string_view& key, std::string_view& value);
  // Fast path of name-and-size pairs (a folder listing's entries): a whole
  // `["name",123]` at the position in the writer's compact form (a plain
  // ASCII name without escapes, an unsigned integer of at most 19 digits) is
  // consumed, the name borrowed from the text. Anything else is left for the
  // general reader (false), which gives the right value or error.
  bool plain_name_number_pair(std::string_view& name, std::uint64_t& number);
  // Fast path of adjacently tagged objects in the writer's compact form: at
  // `{"t":"NAME"` followed by `,"c":` or by `}` (a plain ASCII name without
  // escapes), says so without consuming anything; `take_compact_tag` then
  // consumes it as the general reader would: through the ":" of "c" with the
  // object entered, or through the "}". Anything else is left for the
  // general reader (nullopt).
  struct CompactTag {
    std::string_view name;
    bool content = false;
    std::size_t end = 0;
  };
  std::optional<CompactTag> compact_tag() const;
  void take_compact_tag(const CompactTag& t) {
    pos_ = t.end;
    if (t.content) {
      closers_[depth_] = '}';
      ++depth_;
    }
  }
  // The same for the end of a content-first object in the writer's compact
  // form, `,"t":"NAME"}`; `take_compact_tag_end` consumes it as the general
  // reader would, leaving the object.
  std::optional<CompactTag> compact_tag_end() const;
  void take_compact_tag_end(const CompactTag& t) {
    pos_ = t.end;
    --depth_;
  }
  // The start of a content-first object in the writer's compact form,
  // `{"c":`: consumed as the general reader would (the object entered, the
  // key and its ":" read) and true; anything else is left (false).
  bool take_compact_content_head() {
    if (depth_ >= MAX_DEPTH || text_.size() - pos_ < 5 || std::memcmp(text_.data() + pos_, "{\"c\":", 5) != 0)
      return false;
    pos_ += 5;
    closers_[depth_] = '}';
    ++depth_;
    return true;
  }
  // A place to come back to after a reading that is given up.
  struct Mark {
    std::size_t pos = 0;
    int depth = 0;
    bool syntax_failed = false;
  };
  Mark mark() const { return {pos_, depth_, syntax_failed_}; }
  void rewind(const Mark& m) {
    pos_ = m.pos;
    depth_ = m.depth;
    syntax_failed_ = m.syntax_failed;
  }
  // Next element of an open array: true when one follows, false when "]"
  // ends the array (consumed).
  Result<bool> next_element(bool& first) {
    // Compact text (as the writer makes it): the separator stands right at
    // the position and a value follows it directly.
    if (pos_ + 1 < text_.size()) {
      const char c = text_[pos_];
      if (first) {
        if (c != ']' && !is_space(c)) {
          first = false;
          return true;
        }
      } else if (c == ',') {
        const char d = text_[pos_ + 1];
        if (d != ']' && !is_space(d)) {
          ++pos_;
          return true;
        }
      }
    }
    return next_element_spaced(first);
  }
  // After the last expected element of a tuple: "]" must come.
  Result<void> end_tuple(bool first);

  // Consumes one complete value of any kind with full syntax checks, with no
  // recursion and no depth limit; in a held content (buffered), as
  // `skip_held_value`.
  Result<void> skip_value();
  // Consumes one complete value as a held content is taken (a content before
  // its tag): what a value tree of it would refuse is refused here, so every
  // container inside counts against the nesting budget, every number must be
  // representable and every escaped surrogate must have its partner. No
  // recursion; builds nothing.
  Result<void> skip_held_value();

  // Byte arrays in the writer's compact form: at an element, reads the run
  // of plain integers 0..255 separated by bare commas ("12,0,255") into
  // `out`, stopping after the last one (before its separator) or before an
  // element that is not one (left for the general reader). Returns how many
  // were read. Unless `out` has room, it reserves what the array's text
  // has left when 64 came or the run stops before the array's end.
  std::size_t read_byte_run(std::vector<std::uint8_t>& out);
  // What to reserve for the byte array whose elements start here: the
  // commas up to the first "]", plus one (at most one byte per byte of text).
  std::size_t byte_array_hint() const;
  // What to reserve for the string map whose entries start here: the colons
  // up to the first "}" (a hint only; at most `limit`).
  std::size_t map_entries_hint(std::size_t limit) const;
  // What to reserve for the string map whose entries start here, from the
  // text up to the first "}": the colons (no more entries than that text
  // could hold) and its length (at least the bytes of its keys and values).
  // A "}" inside a string makes both fall short.
  struct MapHint {
    std::size_t entries, bytes;
  };
  MapHint map_hint() const;

  // Fast path of byte arrays: a plain integer 0..255 at the position (after
  // whitespace) is consumed into `out`; anything else is left for the
  // general reader, which gives the right error.
  bool try_small_byte(std::uint8_t& out) {
    skip_ws();
    const std::size_t n = text_.size();
    std::size_t p = pos_;
    unsigned v = 0;
    int digits = 0;
    while (p < n && digits < 4 && text_[p] >= '0' && text_[p] <= '9') {
      v = v * 10 + static_cast<unsigned>(text_[p] - '0');
      ++p;
      ++digits;
    }
    if (digits == 0 || digits > 3 || v > 255 || (digits > 1 && text_[pos_] == '0')) return false;
    if (p < n && (text_[p] == '.' || text_[p] == 'e' || text_[p] == 'E')) return false;
    pos_ = p;
    out = static_cast<std::uint8_t>(v);
    return true;
  }

  // --- the writer's compact form ---
  // Steps of the compact readers (nested_json.h, values.h): each takes one
  // piece of text exactly as the writer writes it (no whitespace, plain
  // numbers, strings of plain ASCII) and returns true, or returns false
  // having taken nothing. A compact reader that meets anything else gives
  // up, and its caller reads the value again with the general reader from
  // where it began, which decides it and words any error; so these accept
  // only what the general reader reads to the same value.
  bool compact_byte(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // `word` (a literal of at most eight bytes) at the position.
  bool compact_word(std::string_view word) {
    if (text_.size() - pos_ < word.size() || !detail::equal_bytes(text_.data() + pos_, word.data(), word.size()))
      return false;
    pos_ += word.size();
    return true;
  }
  // "{" or "[" opening a container ('}' or ']' its closer), as `enter` counts
  // it; false at the nesting limit (the general reader then reports it).
  bool compact_open(char open, char closer) {
    if (depth_ >= MAX_DEPTH || pos_ >= text_.size() || text_[pos_] != open) return false;
    ++pos_;
    closers_[depth_] = closer;
    ++depth_;
    return true;
  }
  // The closer of the innermost open container.
  bool compact_close(char closer) {
    if (pos_ >= text_.size() || text_[pos_] != closer) return false;
    ++pos_;
    leave();
    return true;
  }
  bool compact_null() { return compact_word("null"); }
  bool compact_bool(bool& out) {
    if (compact_word("true")) {
      out = true;
      return true;
    }
    if (compact_word("false")) {
      out = false;
      return true;
    }
    return false;
  }
  // A plain integer of T: an optional "-", 1 to 18 digits without a leading
  // zero (a lone "0" aside), not "-0", not followed by a digit, a fraction or
  // an exponent.
  template <class T>
  bool compact_integer(T& out) {
    const char* const base = text_.data();
    const char* const end = base + text_.size();
    const char* p = base + pos_;
    const bool neg = p < end && *p == '-';
    if constexpr (std::is_unsigned_v<T>) {
      if (neg) return false;
    }
    p += neg;
    const char* const digits = p;
    // Up to 19 digits: one more than a plain integer may have.
    const char* const limit = end - p > 19 ? p + 19 : end;
    std::uint64_t v = 0;
    for (unsigned d; p < limit && (d = static_cast<unsigned char>(*p - '0')) < 10; ++p) v = v * 10 + d;
    const auto count = p - digits;
    if (count == 0 || count > 18 || (count > 1 && *digits == '0')) return false;
    if (p < end && (*p == '.' || *p == 'e' || *p == 'E')) return false;
    if (neg) {
      if (v == 0 || v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1) return false;
      out = static_cast<T>(static_cast<std::int64_t>(0 - v));
    } else {
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
      out = static_cast<T>(v);
    }
    pos_ = static_cast<std::size_t>(p - base);
    return true;
  }
  // A string of plain ASCII (no escape, no control character), borrowed
  // from the text.
  bool compact_string(std::string_view& out) {
    const char* const base = text_.data();
    const char* const end = base + text_.size();
    const char* const p = base + pos_;
    if (p == end || *p != '"') return false;
    const char* const q = detail::plain_run(p + 1, end, base);
    if (q == end || *q != '"') return false;
    out = std::string_view(p + 1, static_cast<std::size_t>(q - p - 1));
    pos_ = static_cast<std::size_t>(q + 1 - base);
    return true;
  }
  // A key of plain ASCII and its ":", after its "," unless first: `,"key":`.
  bool compact_key(bool first, std::string_view key) {
    const std::size_t need = key.size() + 3 + !first;
    if (text_.size() - pos_ < need) return false;
    const char* p = text_.data() + pos_;
    if (!first && *p++ != ',') return false;
    if (p[0] != '"' || p[key.size() + 1] != '"' || p[key.size() + 2] != ':' ||
        !detail::equal_bytes(p + 1, key.data(), key.size()))
      return false;
    pos_ += need;
    return true;
  }
  // Between elements: "," before every element but the first.
  bool compact_separator(bool first) { return first || compact_byte(','); }

  // Low-level pieces for readers with their own key handling.
  bool consume(char c) {
    if (peek() == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void advance(std::size_t n) { pos_ += n; }
  // One more open container; `closer` is its closing byte ('}' or ']').
  Result<void> enter(char closer = 0);
  void leave() { --depth_; }
  // Closing byte of the open container at `level` (1 = outermost).
  char closer_at(int level) const { return level >= 1 && level <= MAX_DEPTH ? closers_[level - 1] : 0; }
  // Whether a syntax error was made since the last reset: readers that
  // forgive a value of the wrong form never forgive broken JSON.
  bool syntax_failed() const { return syntax_failed_; }
  void reset_syntax_failed() { syntax_failed_ = false; }
  // Back to an earlier depth after a failed read inside open containers.
  void restore_depth(int depth) { depth_ = depth; }
  // Whether the text is a content held before its tag: its nested tags may
  // then also be a variant index, and a unit's value also an empty map.
  bool buffered() const { return buffered_; }
  void set_buffered(bool on) { buffered_ = on; }

 private:
  Result<bool> next_element_spaced(bool& first);
  Result<bool> next_key_spaced(bool& first, std::string_view& key);
  template <class Sink>
  std::size_t byte_run(Sink&& sink);
  Result<void> scan_string(std::string* out, std::string_view* view);
  Result<Number> parse_number();
  Result<void> skip_number();
  Result<void> literal(std::string_view word);
  template <class T>
  Result<T> read_integer(std::string_view name);
  Error eof_or(std::string_view text) const;
  Error located(std::string_view text) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::string key_scratch_;
  mutable bool syntax_failed_ = false;
  bool buffered_ = false;
  char closers_[MAX_DEPTH] = {};
};

// Whether two keys are equal.
inline bool same_key(std::string_view a, std::string_view b) {
  return a.size() == b.size() && detail::equal_bytes(a.data(), b.data(), a.size());
}

// Which of up to 64 fields came, in declaration order.
class FieldSet {
 public:
  bool has(int i) const { return (bits_ >> i) & 1; }
  // false when the field came before.
  bool mark(int i) {
    if (has(i)) return false;
    bits_ |= std::uint64_t{1} << i;
    return true;
  }
  // Index of the first of `count` fields not seen, or -1.
  int first_missing(int count) const {
    for (int i = 0; i < count; ++i)
      if (!has(i)) return i;
    return -1;
  }

 private:
  std::uint64_t bits_ = 0;
};

// "`a`, `b` or `c`"-style lists for unknown-variant errors.
std::string one_of(const std::vector<std::string_view>& names);

}  // namespace libkelvoran::ipc::json

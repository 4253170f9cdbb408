#include "text.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <simdjson.h>

namespace zqp_common::text {
namespace {

// Length of the UTF-8 sequence that starts at i, or 0 when it is not valid.
size_t utf8_sequence_length(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  size_t len;
  uint32_t min;
  uint32_t cp;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// What the lead byte of a multi-byte sequence asks of the bytes after it:
// how many continuation bytes, and the range of the first one (the later
// ones are 0x80 to 0xBF). Nothing for a byte that leads no such sequence.
struct LeadRule {
  size_t need;
  uint8_t lo;
  uint8_t hi;
};
std::optional<LeadRule> lead_rule(uint8_t c) {
  if (c >= 0xC2 && c <= 0xDF) return LeadRule{1, 0x80, 0xBF};
  if (c >= 0xE0 && c <= 0xEF) return LeadRule{2, uint8_t(c == 0xE0 ? 0xA0 : 0x80), uint8_t(c == 0xED ? 0x9F : 0xBF)};
  if (c >= 0xF0 && c <= 0xF4) return LeadRule{3, uint8_t(c == 0xF0 ? 0x90 : 0x80), uint8_t(c == 0xF4 ? 0x8F : 0xBF)};
  return std::nullopt;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  // Short texts (names, paths, small frames) are mostly ASCII: eight bytes at
  // a time costs less than the dispatch into the SIMD validator.
  if (bytes.size() < 64) {
    const char* const p = bytes.data();
    const size_t n = bytes.size();
    // All ASCII: the high bits of every word, the last one overlapping the
    // one before it (or two halves, or single bytes, for the shortest).
    std::uint64_t high = 0;
    if (n >= 8) {
      std::uint64_t w;
      for (size_t i = 0; i + 8 < n; i += 8) {
        std::memcpy(&w, p + i, 8);
        high |= w;
      }
      std::memcpy(&w, p + n - 8, 8);
      high |= w;
    } else if (n >= 4) {
      std::uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      high = a | b;
    } else {
      for (size_t i = 0; i < n; ++i) high |= static_cast<unsigned char>(p[i]);
    }
    if ((high & 0x8080808080808080ull) == 0) return true;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ull) break;
    }
    while (i < n) {
      const size_t n = utf8_sequence_length(bytes, i);
      if (n == 0) return false;
      i += n;
    }
    return true;
  }
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

bool is_valid_utf8_prefix(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t n = utf8_sequence_length(bytes, i);
    if (n == 0) break;
    i += n;
  }
  const std::string_view tail = bytes.substr(i);
  if (tail.empty()) return true;
  // A lead byte and the continuation bytes it allows, fewer than it needs.
  const auto rule = lead_rule(static_cast<uint8_t>(tail[0]));
  if (!rule || tail.size() > rule->need) return false;
  for (size_t k = 1; k < tail.size(); ++k) {
    const auto b = static_cast<uint8_t>(tail[k]);
    if (b < (k == 1 ? rule->lo : 0x80) || b > (k == 1 ? rule->hi : 0xBF)) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t size = bytes.size();
  std::string out;
  out.reserve(size);
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  size_t i = 0;
  while (i < size) {
    const uint8_t c = b[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const auto rule = lead_rule(c);
    if (!rule) {
      out += REPLACEMENT;
      ++i;
      continue;
    }
    const auto [need, lo, hi] = *rule;
    // One replacement per maximal invalid prefix of a sequence.
    size_t j = i + 1;
    bool ok = true;
    for (size_t k = 0; k < need; ++k, ++j) {
      const uint8_t lower = k == 0 ? lo : 0x80, upper = k == 0 ? hi : 0xBF;
      if (j >= size || b[j] < lower || b[j] > upper) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(bytes.substr(i, need + 1));
    } else {
      out += REPLACEMENT;
    }
    i = j;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string quoted(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const size_t n = utf8_sequence_length(bytes, i);
    if (n == 0) {
      out += fmt::format("\\x{:02X}", c);
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

}  // namespace zqp_common::text

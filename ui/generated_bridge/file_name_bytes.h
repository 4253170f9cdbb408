// File names and paths are bytes, while the bridge's texts are UTF-8. A name
// or path whose bytes are UTF-8 travels as itself; any other travels as a
// text of its own form, "bytes:" followed by its bytes with "%" and each
// byte that is not part of a UTF-8 sequence written as "%" and two
// upper-case hexadecimal digits ("bytes:/home/u/caf%E9.txt"). A text that
// is UTF-8 but begins with "bytes:" takes that form too, so every text has
// one reading. Shared by the app and the stand-in core.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ui::file_name_bytes {

inline constexpr std::string_view kPrefix = "bytes:";

// The length of the well-formed UTF-8 sequence at s[i] (no overlong forms,
// no surrogates, nothing above U+10FFFF), 0 when there is none.
inline size_t utf8SequenceAt(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  if (c < 0x80) return 1;
  size_t n = 0;
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return n;
}

inline bool isUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = utf8SequenceAt(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Whether the bytes need the escaped form to travel.
inline bool needsEscape(std::string_view bytes) { return bytes.starts_with(kPrefix) || !isUtf8(bytes); }

// The text that carries these bytes.
inline std::string toWire(std::string_view bytes) {
  if (!needsEscape(bytes)) return std::string(bytes);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(kPrefix);
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = bytes[i] == '%' ? 0 : utf8SequenceAt(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    const auto c = static_cast<uint8_t>(bytes[i++]);
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// The bytes a text carries; nullopt for an escaped form with a broken escape.
inline std::optional<std::string> fromWire(std::string_view text) {
  if (!text.starts_with(kPrefix)) return std::string(text);
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = kPrefix.size(); i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const int h = i + 2 < text.size() ? hex(text[i + 1]) : -1, l = h >= 0 ? hex(text[i + 2]) : -1;
    if (l < 0) return std::nullopt;
    out += static_cast<char>(h * 16 + l);
    i += 2;
  }
  return out;
}

}  // namespace ui::file_name_bytes

// The AES-128 key of the machine fingerprint: fixed bytes, the same on every
// installation and the same the receiving server expects. A build may set
// its own with QEXA_FINGERPRINT_KEY (32 hexadecimal digits).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#ifndef QEXA_FINGERPRINT_KEY
#define QEXA_FINGERPRINT_KEY "5a3c91e70b4d28f6c3719e02b865d41f"
#endif

namespace zqp_common::fingerprint {

namespace detail {
consteval uint8_t hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  throw "QEXA_FINGERPRINT_KEY must be hexadecimal";
}
consteval std::array<uint8_t, 16> parse_key(std::string_view hex) {
  if (hex.size() != 32) throw "QEXA_FINGERPRINT_KEY must be 32 hexadecimal digits";
  std::array<uint8_t, 16> key{};
  for (size_t i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(hex_digit(hex[2 * i]) << 4 | hex_digit(hex[2 * i + 1]));
  return key;
}
}  // namespace detail

inline constexpr std::array<uint8_t, 16> FINGERPRINT_KEY = detail::parse_key(QEXA_FINGERPRINT_KEY);

}  // namespace zqp_common::fingerprint

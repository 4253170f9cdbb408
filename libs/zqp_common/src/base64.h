// Standard Base64: the RFC 4648 alphabet with "+" and "/" and "=" padding.
// Reading is strict: canonical padding, zero trailing bits, and no other
// character anywhere (no white space, no line breaks, no bytes above 0x7F).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zqp_common::base64 {

std::string encode(std::span<const uint8_t> bytes);
std::string encode(std::string_view bytes);
// Nothing when the text is not strict Base64.
std::optional<std::vector<uint8_t>> decode(std::string_view text);

}  // namespace zqp_common::base64

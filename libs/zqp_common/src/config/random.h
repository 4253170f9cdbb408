// Random texts from a secure generator: salts and one-time passwords.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zqp_common::config {

// The digits 2 to 9 and the lower-case letters without l and o.
inline constexpr std::string_view PASSWORD_CHARS = "23456789abcdefghijkmnpqrstuvwxyz";
inline constexpr std::string_view NUMERIC_CHARS = "0123456789";

// n characters, each drawn independently from set by the system's CSPRNG.
std::string random_chars(size_t n, std::string_view set);

}  // namespace zqp_common::config

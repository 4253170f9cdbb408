// SHA-256 of an open file against an expected digest text: streams the file
// in small reads and leaves its position at the start.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace libkelvoran::update_hash {

struct Matches {};
struct Malformed {};  // the expected text is no SHA-256 in hexadecimal
struct Io {
  std::error_code error;
};
struct Mismatch {
  std::string expected;  // normalised: 64 lowercase hexadecimal digits
  std::string actual;
};
using Sha256Check = std::variant<Matches, Malformed, Io, Mismatch>;

inline constexpr std::size_t READ_CHUNK = 8192;

// `fd` is an open, seekable descriptor; it is not closed.
Sha256Check file_sha256(int fd, std::string_view expected);

// The expected text trimmed of Unicode white space and lower-cased, when it
// is exactly 64 hexadecimal digits.
bool normalise_expected(std::string_view expected, std::string& out);

}  // namespace libkelvoran::update_hash

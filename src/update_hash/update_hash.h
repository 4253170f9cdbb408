// SHA-256 of an open file against an expected digest text: streams the file
// in small reads and leaves its position at the start. The same digest fed
// piece by piece, for bytes hashed as they are written.
#pragma once

#include <cstddef>
#include <memory>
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

// SHA-256 through OpenSSL's EVP, fed in pieces. `ready` is false when the
// digest could not be set up (out of memory).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  bool ready() const { return ready_; }
  void update(const void* data, std::size_t n);
  // 64 lowercase hexadecimal digits; the digest is used up.
  std::string hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  bool ready_ = false;
};

// The outcome of a digest computed elsewhere against the expected text.
Sha256Check compare_sha256(std::string_view expected, std::string actual);

// The expected text trimmed of Unicode white space and lower-cased, when it
// is exactly 64 hexadecimal digits.
bool normalise_expected(std::string_view expected, std::string& out);

}  // namespace libkelvoran::update_hash

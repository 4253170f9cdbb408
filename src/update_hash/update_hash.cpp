/*
 * Turns a digest text into one canonical form, computes SHA-256 over a descriptor or over pieces
 * fed by a caller, and reports the comparison as one of four outcomes. A digest object takes
 * updates until hex() finishes it. The comparison is a plain string test, so it relies on both
 * sides being lowercase hexadecimal.
 */
#include "update_hash/update_hash.h"

#include <cerrno>
#include <memory>

#include <openssl/evp.h>
#include <unistd.h>

#include "common/custom_client.h"

namespace libkelvoran::update_hash {

namespace {
struct MdDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
// Reads errno, so it has to run before another call can overwrite it.
std::error_code last_error() { return {errno, std::generic_category()}; }
}  // namespace

bool normalise_expected(std::string_view expected, std::string& out) {
  const std::string_view trimmed = common::trim_unicode_space(expected);
  if (trimmed.size() != 64) return false;
  // The output is sized and partly filled before a bad digit is found, so its content counts only
  // when the result is true.
  out.resize(64);
  for (std::size_t i = 0; i < 64; ++i) {
    char c = trimmed[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    out[i] = c;
  }
  return true;
}

struct Sha256::Context {
  std::unique_ptr<EVP_MD_CTX, MdDeleter> md{EVP_MD_CTX_new()};
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  ready_ = context_->md && EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t n) {
  if (ready_) EVP_DigestUpdate(context_->md.get(), data, n);
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (ready_) EVP_DigestFinal_ex(context_->md.get(), digest, &length);
  // A finished context takes no more data; with the flag cleared, a second hex() keeps length at 0
  // and returns empty text.
  ready_ = false;
  static constexpr char HEX[] = "0123456789abcdef";
  std::string actual;
  actual.reserve(2 * length);
  for (unsigned i = 0; i < length; ++i) {
    // High half first: byte 0xA3 gives 'a' from 10, then '3' from 3.
    actual += HEX[digest[i] >> 4];
    actual += HEX[digest[i] & 15];
  }
  return actual;
}

Sha256Check compare_sha256(std::string_view expected, std::string actual) {
  std::string want;
  if (!normalise_expected(expected, want)) return Malformed{};
  if (actual == want) return Matches{};
  return Mismatch{std::move(want), std::move(actual)};
}

Sha256Check file_sha256(int fd, std::string_view expected) {
  std::string want;
  // Tested before any read, so a malformed text costs no hashing.
  if (!normalise_expected(expected, want)) return Malformed{};
  if (::lseek(fd, 0, SEEK_SET) < 0) return Io{last_error()};
  Sha256 sha;
  if (!sha.ready()) return Io{std::make_error_code(std::errc::not_enough_memory)};
  unsigned char buffer[READ_CHUNK];
  std::error_code read_error;
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      read_error = last_error();
      break;
    }
    if (n == 0) break;
    sha.update(buffer, static_cast<std::size_t>(n));
  }
  // Back to the start whatever happened; a failing seek is the outcome.
  if (::lseek(fd, 0, SEEK_SET) < 0) return Io{last_error()};
  // Held back until the position is restored, and kept in its own variable because lseek may
  // change errno.
  if (read_error) return Io{read_error};
  return compare_sha256(expected, sha.hex());
}

}  // namespace libkelvoran::update_hash

// Sealing of secrets kept in the configuration files: a key built from the
// machine UID and the stored text form (two-digit tag + Base64 of the sealed
// bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zqp_common::password_security {

using Bytes = std::vector<uint8_t>;

inline constexpr std::string_view ENCRYPTED_TAG = "00";

// Encrypt: 0x01, 24-byte nonce, secretbox under the machine key. Open: the
// current form, then the legacy zero-nonce form, under the machine key and
// then under the device public key. Nothing when opening fails.
std::optional<Bytes> symmetric_crypt(std::span<const uint8_t> data, bool encrypt);

// "00" + Base64 of the sealed text; "" for ""; a text that already looks
// encrypted comes back unchanged.
std::string encrypt_stored_str(std::string_view clear);

struct Decrypted {
  std::string text;
  bool decrypted = false;
  bool needs_store = false;
  bool operator==(const Decrypted&) const = default;
};

// Opens a "00" value; anything else comes back unchanged and needs storing
// unless it looks encrypted.
Decrypted decrypt_stored_str(std::string_view text, std::string_view current_version);

// The previous stored text when it opens to clear, else a fresh sealing.
std::string encrypt_or_keep_stored(std::string_view clear, std::string_view previous);

// Lengths first, then the bytes in constant time: for passwords, PINs and keys.
bool secret_equal(std::string_view a, std::string_view b);
bool secret_equal(std::span<const uint8_t> a, std::span<const uint8_t> b);

// Tag followed by Base64 of more than 15 bytes: sealed, or meant to be.
bool looks_encrypted(std::string_view text, std::string_view tag = ENCRYPTED_TAG);

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const uint8_t> bytes);

}  // namespace zqp_common::password_security

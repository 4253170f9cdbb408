// The permanent password's stored forms: "01" + Base64 of the sealed inner
// text "00" + Base64 of the 32-byte salted hash, beside the legacy forms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "password_security.h"

namespace zqp_common::config::permanent_password {

inline constexpr std::string_view HASH_TAG = "01";

// Opens a "01" value, the twin of password_security::decrypt_stored_str.
password_security::Decrypted decrypt_hash_form(std::string_view text);

// The 32-byte hash inside a hash-form value; nothing for any other text.
std::optional<std::array<uint8_t, 32>> decode_hash(std::string_view text);

}  // namespace zqp_common::config::permanent_password

// The permanent password's stored forms: "01" + Base64 of the sealed inner
// text "00" + Base64 of the 32-byte salted hash, beside the legacy forms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "password_security.h"

namespace zqp_common::config::permanent_password {

inline constexpr std::string_view HASH_TAG = "01";

// Opens a "01" value, the twin of password_security::decrypt_stored_str.
password_security::Decrypted decrypt_hash_form(std::string_view text);

// The 32-byte hash inside a hash-form value; nothing for any other text.
std::optional<std::array<uint8_t, 32>> decode_hash(std::string_view text);

}  // namespace zqp_common::config::permanent_password

// The permanent password kept as a salted SHA-256 hash in the identity
// record, the preset password of a custom client, the salt rules and the
// unlock PIN's neighbours.
namespace zqp_common::config {

namespace permanent_password {
// SHA-256 of the password's bytes followed directly by the salt's.
std::array<uint8_t, 32> hash(std::string_view password, std::string_view salt);
// Whether a storage text (with its salt) can serve as the permanent password.
bool is_storage_usable(std::string_view storage, std::string_view salt);
}  // namespace permanent_password

struct PresetCredentials {
  std::string password;
  std::string salt;
};
PresetCredentials preset_credentials();
bool preset_password_usable();

struct PermanentPasswordStorage {
  std::string storage;
  std::string salt;
};
// Operations of the identity record on its password and salt fields.
PermanentPasswordStorage get_permanent_password_storage();
bool has_permanent_password();
bool permanent_password_is_preset();
// False when changing is disabled or the hash cannot be sealed.
bool set_permanent_password(std::string_view password);
// Never empty: a missing salt is made and stored.
std::string get_salt();
void set_salt(std::string salt);

}  // namespace zqp_common::config

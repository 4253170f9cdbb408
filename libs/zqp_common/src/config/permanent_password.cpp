#include "config/permanent_password.h"

#include <algorithm>

#include <openssl/sha.h>
#include <sodium.h>

#include "base64.h"
#include "config/config2.h"
#include "config/identity.h"
#include "config/random.h"
#include "config/settings.h"
#include "log.h"

namespace zqp_common::config::permanent_password {

namespace ps = password_security;

ps::Decrypted decrypt_hash_form(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 2) == HASH_TAG) {
    if (auto bytes = base64::decode(text.substr(2))) {
      if (auto clear = ps::symmetric_crypt(*bytes, false)) return {ps::utf8_lossy(*clear), true, false};
    }
  }
  return {std::string(text), false, true};
}

std::optional<std::array<uint8_t, 32>> decode_hash(std::string_view text) {
  if (text.size() < 2 || text.substr(0, 2) != HASH_TAG) return std::nullopt;
  const auto inner = decrypt_hash_form(text);
  if (!inner.decrypted) return std::nullopt;
  if (inner.text.size() < 2 || inner.text.substr(0, 2) != ps::ENCRYPTED_TAG) return std::nullopt;
  const auto bytes = base64::decode(std::string_view(inner.text).substr(2));
  if (!bytes || bytes->size() != 32) return std::nullopt;
  std::array<uint8_t, 32> hash{};
  std::copy(bytes->begin(), bytes->end(), hash.begin());
  return hash;
}

}  // namespace zqp_common::config::permanent_password


namespace zqp_common::config {

namespace {
namespace ps = password_security;
constexpr std::string_view TARGET = "zqp_common::config";
constexpr std::string_view PP_TARGET = "zqp_common::config::permanent_password";

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The 32 bytes of a preset password given as "00" + Base64.
std::optional<std::vector<uint8_t>> preset_hash_bytes(std::string_view preset) {
  if (preset.size() < 2 || !starts_with(preset, ps::ENCRYPTED_TAG)) return std::nullopt;
  auto bytes = base64::decode(preset.substr(2));
  if (!bytes || bytes->size() != 32) return std::nullopt;
  return bytes;
}

bool storage_is_hashed(std::string_view storage) {
  if (storage.size() == 1) return false;
  if (permanent_password::decode_hash(storage)) return true;
  if (starts_with(storage, permanent_password::HASH_TAG)) return true;
  const auto d = ps::decrypt_stored_str(storage, ps::ENCRYPTED_TAG);
  return !(d.decrypted || !ps::looks_encrypted(storage));
}
}  // namespace

std::array<uint8_t, 32> permanent_password::hash(std::string_view password, std::string_view salt) {
  std::string input;
  input.reserve(password.size() + salt.size());
  input.append(password).append(salt);
  std::array<uint8_t, 32> out{};
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), out.data());
  sodium_memzero(input.data(), input.size());
  return out;
}

bool permanent_password::is_storage_usable(std::string_view storage, std::string_view salt) {
  if (storage.empty()) return false;
  if (decode_hash(storage)) return !salt.empty();
  if (starts_with(storage, HASH_TAG) && decrypt_hash_form(storage).decrypted) {
    log::error(PP_TARGET, "Permanent password storage looks current but cannot be decoded as a hash");
    return false;
  }
  const auto d = ps::decrypt_stored_str(storage, ps::ENCRYPTED_TAG);
  if (d.decrypted || !ps::looks_encrypted(storage)) return true;
  log::error(PP_TARGET, "Permanent password storage looks encrypted but cannot be decrypted");
  return false;
}

PresetCredentials preset_credentials() {
  return PRESET_CREDENTIALS().read([](const OptionMap& m) {
    auto get = [&](const char* k) {
      auto it = m.find(k);
      return it == m.end() ? std::string() : it->second;
    };
    return PresetCredentials{get("password"), get("salt")};
  });
}

bool preset_password_usable() {
  const auto p = preset_credentials();
  if (p.password.empty()) return false;
  return p.salt.empty() || preset_hash_bytes(p.password).has_value();
}

PermanentPasswordStorage get_permanent_password_storage() {
  return CURRENT_CONFIG().read([](const Config& c) { return PermanentPasswordStorage{c.password, c.salt}; });
}

bool has_permanent_password() {
  const auto s = get_permanent_password_storage();
  if (!s.storage.empty()) return permanent_password::is_storage_usable(s.storage, s.salt);
  return preset_password_usable();
}

bool permanent_password_is_preset() {
  return get_permanent_password_storage().storage.empty() && preset_password_usable();
}

bool set_permanent_password(std::string_view password) {
  if (is_change_permanent_password_disabled()) return false;
  const auto preset = preset_credentials();
  if (!password.empty() && !preset.password.empty()) {
    bool match = false;
    if (!preset.salt.empty()) {
      if (auto expected = preset_hash_bytes(preset.password)) {
        const auto h = permanent_password::hash(password, preset.salt);
        match = sodium_memcmp(h.data(), expected->data(), h.size()) == 0;
      }
    } else {
      match = secret_equal(password, preset.password);
    }
    // The preset stays in force while the machine has no password of its own.
    if (match && CURRENT_CONFIG().read([](const Config& c) { return c.password.empty(); })) return true;
  }
  return CURRENT_CONFIG().write([&](Config& c) {
    std::string storage;
    if (!password.empty()) {
      if (c.salt.empty()) c.salt = random_chars(32, PASSWORD_CHARS);
      const auto h = permanent_password::hash(password, c.salt);
      std::string inner = std::string(ps::ENCRYPTED_TAG) + base64::encode(h);
      const auto sealed = ps::symmetric_crypt(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(inner.data()), inner.size()), true);
      sodium_memzero(inner.data(), inner.size());
      if (!sealed) {
        log::error(TARGET, "Failed to compute permanent password storage; refusing update");
        return false;
      }
      storage = std::string(permanent_password::HASH_TAG) + base64::encode(*sealed);
    }
    if (storage != c.password) {
      c.password = std::move(storage);
      c.store();
    }
    return true;
  });
}

std::string get_salt() {
  std::string salt = CURRENT_CONFIG().read([](const Config& c) { return c.salt; });
  if (!salt.empty()) return salt;
  salt = random_chars(32, PASSWORD_CHARS);
  set_salt(salt);
  return salt;
}

void set_salt(std::string salt) {
  CURRENT_CONFIG().write([&](Config& c) {
    if (salt == c.salt) return;
    if (!c.password.empty() && storage_is_hashed(c.password)) {
      if (!c.salt.empty()) {
        log::error(TARGET, "Refusing to set salt because permanent password is hashed");
        return;
      }
      log::warn(TARGET, "Salt is empty but permanent password is hashed and salt is empty");
    }
    c.salt = std::move(salt);
    c.store();
  });
}

}  // namespace zqp_common::config

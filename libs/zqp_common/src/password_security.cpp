#include "password_security.h"

#include <cstring>
#include <mutex>

#include <sodium.h>

#include "base64.h"
#include "config/identity.h"
#include "lib.h"
#include "log.h"
#include "text.h"

namespace zqp_common::password_security {
namespace {

constexpr std::string_view TARGET = "zqp_common::password_security";
constexpr uint8_t VERSION_BYTE = 0x01;
constexpr size_t NONCE_LEN = crypto_secretbox_NONCEBYTES;  // 24
constexpr size_t KEY_LEN = crypto_secretbox_KEYBYTES;      // 32
constexpr size_t MAC_LEN = crypto_secretbox_MACBYTES;      // 16

void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // no safe way on without a random source
  });
}

// A 32-byte key that is wiped when it goes out of scope.
struct Key {
  uint8_t bytes[KEY_LEN] = {};
  explicit Key(std::span<const uint8_t> material) {
    std::memcpy(bytes, material.data(), std::min(material.size(), KEY_LEN));
  }
  ~Key() { sodium_memzero(bytes, sizeof bytes); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
};

// Wipes a byte string that held key material.
struct WipeOnExit {
  Bytes& b;
  ~WipeOnExit() {
    if (!b.empty()) sodium_memzero(b.data(), b.size());
  }
};

std::optional<Bytes> open_box(std::span<const uint8_t> box, const uint8_t* nonce, const Key& key) {
  if (box.size() < MAC_LEN) return std::nullopt;
  Bytes clear(box.size() - MAC_LEN);
  if (crypto_secretbox_open_easy(clear.data(), box.data(), box.size(), nonce, key.bytes) != 0) return std::nullopt;
  return clear;
}

std::optional<Bytes> open_with(std::span<const uint8_t> data, const Key& key) {
  if (data.size() >= 1 + NONCE_LEN + MAC_LEN && data[0] == VERSION_BYTE) {
    if (auto clear = open_box(data.subspan(1 + NONCE_LEN), data.data() + 1, key)) return clear;
  }
  static constexpr uint8_t zero_nonce[NONCE_LEN] = {};
  return open_box(data, zero_nonce, key);
}

// The device public key of the cache, or of the identity file when the cache is empty.
std::optional<Bytes> fallback_public_key() {
  auto& cache = config::KEY_PAIR_CACHE();
  std::lock_guard lock(cache.mutex);
  if (!cache.pair) {
    config::Config file = config::Config::load();
    if (!file.key_pair.first.empty()) cache.pair = file.key_pair;
  }
  if (!cache.pair) return std::nullopt;
  return cache.pair->second;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::optional<Bytes> symmetric_crypt(std::span<const uint8_t> data, bool encrypt) {
  ensure_sodium();
  Bytes uid = machine_uid_bytes();
  WipeOnExit wipe_uid{uid};
  const Key key(uid);

  if (encrypt) {
    Bytes out(1 + NONCE_LEN + MAC_LEN + data.size());
    out[0] = VERSION_BYTE;
    randombytes_buf(out.data() + 1, NONCE_LEN);
    crypto_secretbox_easy(out.data() + 1 + NONCE_LEN, data.data(), data.size(), out.data() + 1, key.bytes);
    return out;
  }

  if (auto clear = open_with(data, key)) return clear;

  // Values sealed while the UID was unreadable used the device public key.
  auto pk = fallback_public_key();
  if (!pk || *pk == uid) return std::nullopt;
  WipeOnExit wipe_pk{*pk};
  const Key fallback(*pk);
  return open_with(data, fallback);
}

std::string utf8_lossy(std::span<const uint8_t> b) {
  return zqp_common::text::lossy_utf8({reinterpret_cast<const char*>(b.data()), b.size()});
}

bool looks_encrypted(std::string_view text, std::string_view tag) {
  if (text.size() <= 2 || !starts_with(text, tag)) return false;
  auto bytes = base64::decode(text.substr(tag.size()));
  return bytes && bytes->size() > 15;
}

std::string encrypt_stored_str(std::string_view clear) {
  if (clear.empty()) return {};
  if (looks_encrypted(clear)) {
    log::error(TARGET, "Duplicate encryption!");
    return std::string(clear);
  }
  // Sealed whatever its length: dropping a long secret would lose it.
  const auto* p = reinterpret_cast<const uint8_t*>(clear.data());
  auto sealed = symmetric_crypt({p, clear.size()}, true);
  if (!sealed) return std::string(clear);
  return std::string(ENCRYPTED_TAG) + base64::encode(*sealed);
}

Decrypted decrypt_stored_str(std::string_view text, std::string_view current_version) {
  if (text.empty()) return {"", false, false};
  if (text.size() > 2 && starts_with(text, ENCRYPTED_TAG)) {
    if (auto bytes = base64::decode(text.substr(2))) {
      if (auto clear = symmetric_crypt(*bytes, false)) {
        WipeOnExit wipe{*clear};
        return {utf8_lossy(*clear), true, current_version != ENCRYPTED_TAG};
      }
    }
  }
  return {std::string(text), false, !looks_encrypted(text)};
}

bool secret_equal(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && (a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0);
}

bool secret_equal(std::string_view a, std::string_view b) {
  return secret_equal(std::span(reinterpret_cast<const uint8_t*>(a.data()), a.size()),
                      std::span(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
}

std::string encrypt_or_keep_stored(std::string_view clear, std::string_view previous) {
  const auto prev = decrypt_stored_str(previous, ENCRYPTED_TAG);
  if (prev.decrypted && secret_equal(prev.text, clear)) return std::string(previous);
  return encrypt_stored_str(clear);
}

}  // namespace zqp_common::password_security

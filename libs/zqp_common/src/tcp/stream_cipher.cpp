#include "tcp/stream_cipher.h"

#include <cstdlib>

#include <sodium.h>

namespace zqp_common::tcp {
namespace {

// Picks libsodium's fastest implementations; safe to call from any thread.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

void put_le32(crypto_generichash_state& st, uint32_t v, int& rc) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  rc |= crypto_generichash_update(&st, b, sizeof b);
}

}  // namespace

SessionKeys::~SessionKeys() {
  sodium_memzero(direction_1.data(), direction_1.size());
  sodium_memzero(direction_2.data(), direction_2.size());
}

StreamCipher::StreamCipher(const Key& key) : key_(key) { ensure_sodium(); }

StreamCipher::StreamCipher(const Key& key, const Key& receive_key) : key_(key), receive_key_(receive_key) {
  ensure_sodium();
}

StreamCipher::StreamCipher(StreamCipher&& other) noexcept
    : key_(other.key_),
      receive_key_(other.receive_key_),
      send_counter_(other.send_counter_),
      receive_counter_(other.receive_counter_) {
  other.wipe();
}

StreamCipher& StreamCipher::operator=(StreamCipher&& other) noexcept {
  if (this != &other) {
    wipe();
    key_ = other.key_;
    receive_key_ = other.receive_key_;
    send_counter_ = other.send_counter_;
    receive_counter_ = other.receive_counter_;
    other.wipe();
  }
  return *this;
}

StreamCipher::~StreamCipher() { wipe(); }

void StreamCipher::wipe() {
  sodium_memzero(key_.data(), key_.size());
  if (receive_key_) sodium_memzero(receive_key_->data(), receive_key_->size());
}

Nonce StreamCipher::nonce(uint64_t counter) {
  Nonce n{};
  for (size_t i = 0; i < 8; ++i) n[i] = static_cast<uint8_t>(counter >> (8 * i));
  return n;
}

BytesMut StreamCipher::seal(std::span<const uint8_t> plaintext) {
  BytesMut out(plaintext.size() + SEAL_OVERHEAD);
  seal_to(plaintext, out.spare().data());
  out.commit(plaintext.size() + SEAL_OVERHEAD);
  return out;
}

void StreamCipher::seal_to(std::span<const uint8_t> plaintext, uint8_t* out) {
  ++send_counter_;
  const Nonce n = nonce(send_counter_);
  // secretbox cannot fail on these inputs.
  crypto_secretbox_easy(out, plaintext.data(), plaintext.size(), n.data(), key_.data());
}

IoResult<void> StreamCipher::open(BytesMut& frame) {
  if (frame.size() <= 1) return {};
  ++receive_counter_;
  if (frame.size() < SEAL_OVERHEAD) return io_fail(IoErrorKind::Other, "decryption error");
  const Nonce n = nonce(receive_counter_);
  const Key& k = receive_key_ ? *receive_key_ : key_;
  // Decrypt where the ciphertext lies, then drop the authenticator in front:
  // no byte of the frame moves.
  uint8_t* c = frame.data() + SEAL_OVERHEAD;
  if (crypto_secretbox_open_detached(c, c, frame.data(), frame.size() - SEAL_OVERHEAD, n.data(), k.data()) != 0) {
    return io_fail(IoErrorKind::Other, "decryption error");
  }
  frame.advance(SEAL_OVERHEAD);
  return {};
}

Result<Key> derive_direction_key(std::span<const uint8_t, 32> secret, uint8_t direction,
                                 const KeyExchangeTranscript& transcript) {
  if (transcript.first_public_key.size() != 32 || transcript.second_public_key.size() != 32) {
    return fail("key exchange transcript has a public key of the wrong length");
  }
  ensure_sodium();
  crypto_generichash_state st;
  Key out{};
  int rc = crypto_generichash_init(&st, secret.data(), secret.size(), out.size());
  if (rc == 0) {
    rc |= crypto_generichash_update(&st, reinterpret_cast<const uint8_t*>(SESSION_KEY_CONTEXT.data()),
                                    SESSION_KEY_CONTEXT.size());
    rc |= crypto_generichash_update(&st, &direction, 1);
    put_le32(st, transcript.first_number, rc);
    put_le32(st, transcript.second_number, rc);
    rc |= crypto_generichash_update(&st, transcript.first_public_key.data(), 32);
    rc |= crypto_generichash_update(&st, transcript.second_public_key.data(), 32);
    if (rc == 0) rc = crypto_generichash_final(&st, out.data(), out.size());
  }
  sodium_memzero(&st, sizeof st);
  if (rc != 0) {
    sodium_memzero(out.data(), out.size());
    return fail("key derivation failed");
  }
  return out;
}

Result<StreamCipher> derive_session_keys(std::span<uint8_t, 32> shared_secret, bool role,
                                         const KeyExchangeTranscript& transcript) {
  struct WipeOnExit {
    std::span<uint8_t, 32> s;
    ~WipeOnExit() { sodium_memzero(s.data(), s.size()); }
  } wipe_secret{shared_secret};

  SessionKeys keys;
  auto k1 = derive_direction_key(shared_secret, 1, transcript);
  if (!k1) return std::unexpected(k1.error());
  keys.direction_1 = *k1;
  sodium_memzero(k1->data(), k1->size());
  auto k2 = derive_direction_key(shared_secret, 2, transcript);
  if (!k2) return std::unexpected(k2.error());
  keys.direction_2 = *k2;
  sodium_memzero(k2->data(), k2->size());
  if (role) return StreamCipher(keys.direction_1, keys.direction_2);
  return StreamCipher(keys.direction_2, keys.direction_1);
}

}  // namespace zqp_common::tcp

// Sealing of the frames of a secured stream with secretbox (XSalsa20 and a
// Poly1305 authenticator). Each direction counts its frames; the count is the
// nonce. The two-key form comes from a keyed-BLAKE2b schedule over the
// key-exchange transcript, with one key per direction.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "bytes.h"
#include "error.h"
#include "io_error.h"

namespace zqp_common::tcp {

using Key = std::array<uint8_t, 32>;
using Nonce = std::array<uint8_t, 24>;

// Part of the key-exchange protocol: both ends absorb these 8 bytes first.
inline constexpr std::string_view SESSION_KEY_CONTEXT = "QexaKDF1";
static_assert(SESSION_KEY_CONTEXT.size() == 8);

// Authenticator bytes in front of every sealed frame.
inline constexpr size_t SEAL_OVERHEAD = 16;

// What binds the session keys to one exchange.
struct KeyExchangeTranscript {
  Bytes first_public_key;   // must be 32 bytes
  Bytes second_public_key;  // must be 32 bytes
  uint32_t first_number = 0;
  uint32_t second_number = 0;
};

// The two keys of one exchange; wiped when released.
struct SessionKeys {
  Key direction_1{};
  Key direction_2{};

  SessionKeys() = default;
  SessionKeys(const SessionKeys&) = delete;
  SessionKeys& operator=(const SessionKeys&) = delete;
  ~SessionKeys();
};

// Per-stream sealing state. Owned by one stream transport: the send side is
// used only by the writing task, the receive side only by the reading task.
class StreamCipher {
 public:
  // Single-key form: both directions use `key`, each with its own counter.
  explicit StreamCipher(const Key& key);
  // Two-key form: `key` seals, `receive_key` opens.
  StreamCipher(const Key& key, const Key& receive_key);
  StreamCipher(StreamCipher&& other) noexcept;
  StreamCipher& operator=(StreamCipher&& other) noexcept;
  StreamCipher(const StreamCipher&) = delete;
  StreamCipher& operator=(const StreamCipher&) = delete;
  ~StreamCipher();

  // Authenticator followed by the ciphertext; advances the send counter.
  BytesMut seal(std::span<const uint8_t> plaintext);
  // The same written to `out`, which has room for SEAL_OVERHEAD bytes more
  // than the plaintext (a send buffer's free room: no buffer of its own).
  void seal_to(std::span<const uint8_t> plaintext, uint8_t* out);
  // Opens `frame` in place. Frames of 0 or 1 byte pass unchanged and do not
  // count; any other frame advances the receive counter, opened or not.
  IoResult<void> open(BytesMut& frame);

  uint64_t send_counter() const { return send_counter_; }
  uint64_t receive_counter() const { return receive_counter_; }
  const Key& key() const { return key_; }
  const std::optional<Key>& receive_key() const { return receive_key_; }

  // Counter little-endian in bytes 0 to 7, the rest zero.
  static Nonce nonce(uint64_t counter);

 private:
  void wipe();

  Key key_{};
  std::optional<Key> receive_key_;
  uint64_t send_counter_ = 0;
  uint64_t receive_counter_ = 0;
};

// BLAKE2b keyed with the secret over the context label, the direction (1 or
// 2), both numbers (little-endian) and both public keys.
Result<Key> derive_direction_key(std::span<const uint8_t, 32> secret, uint8_t direction,
                                 const KeyExchangeTranscript& transcript);

// Two-key cipher for one side of an exchange: with `role` set this side sends
// with the direction-1 key, otherwise with the direction-2 key. The secret is
// wiped on every path out.
Result<StreamCipher> derive_session_keys(std::span<uint8_t, 32> shared_secret, bool role,
                                         const KeyExchangeTranscript& transcript);

}  // namespace zqp_common::tcp

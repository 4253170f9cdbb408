// The client side of the signed key exchange that secures a fresh stream to
// the rendezvous server: the server's ephemeral key is checked against its
// long-term Ed25519 key, a stream key is sealed for it, and from then on
// every frame on the stream is encrypted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "build_settings.h"
#include "bytes.h"
#include "error.h"
#include "stream.h"

namespace libkelvoran::common {

namespace asio = boost::asio;
using zqp_common::Result;

// Standard Base64 of the rendezvous server's Ed25519 public key, used when
// the option "key" is empty: the build setting, the same key the option
// defaults to.
inline constexpr std::string_view BUILTIN_RENDEZVOUS_KEY = zqp_common::build::RENDEZVOUS_SERVER_KEY;
// What the signed exchange parameters begin with.
inline constexpr std::string_view KX_PARAMS_LABEL = "kvkx-params";
inline constexpr std::uint64_t KEY_EXCHANGE_TIMEOUT_MS = 18'000;

// The option "key" (read locally when `synchronous`, else from the user's
// main IPC channel), or the built-in key when that is empty.
asio::awaitable<std::string> rendezvous_public_key(bool synchronous);
std::string rendezvous_public_key_sync();

struct SealedStreamKey {
  std::array<std::uint8_t, 32> public_key;  // our ephemeral X25519 key
  std::array<std::uint8_t, 48> sealed;      // crypto_box of the stream key, zero nonce
  std::array<std::uint8_t, 32> stream_key;
  ~SealedStreamKey();
};
Result<SealedStreamKey> seal_stream_key(std::span<const std::uint8_t, 32> their_public);

struct KxParams {
  zqp_common::Bytes public_key;
  std::uint32_t version = 0;
};
// Reads the checked content of the signed parameters; none when absent,
// without the label or undecodable.
std::optional<KxParams> parse_kx_params(std::optional<std::span<const std::uint8_t>> content);

// Secures `stream` (left plain when the server opens with anything but a
// key exchange, which is logged as a warning). The installed keys bind the
// server's ephemeral key, our ephemeral key, the server's version and ours
// (first and second key, first and second number of the key schedule).
asio::awaitable<Result<void>> secure_tcp(zqp_common::stream::Stream& stream, std::string key, bool log_success);

}  // namespace libkelvoran::common

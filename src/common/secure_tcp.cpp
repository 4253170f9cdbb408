#include "common/secure_tcp.h"

#include <sodium.h>

#include "base64.h"
#include "config/config2.h"
#include "ipc/queries.h"
#include "log.h"
#include "rendezvous/rendezvous_message.h"
#include "timeout.h"

namespace libkelvoran::common {

namespace {

constexpr std::string_view TARGET = "libkelvoran::common";
using zqp_common::Bytes;
using zqp_common::fail;
using zqp_common::rendezvous::KeyExchange;
using zqp_common::rendezvous::RendezvousMessage;

std::string or_builtin(std::string key) { return key.empty() ? std::string(BUILTIN_RENDEZVOUS_KEY) : key; }

// Opens an Ed25519 signed message in combined form (signature, then content).
std::optional<std::vector<std::uint8_t>> open_signed(std::span<const std::uint8_t> signed_message,
                                                     std::span<const std::uint8_t, 32> public_key) {
  if (signed_message.size() < crypto_sign_BYTES) return std::nullopt;
  std::vector<std::uint8_t> content(signed_message.size() - crypto_sign_BYTES);
  unsigned long long length = 0;
  if (crypto_sign_open(content.data(), &length, signed_message.data(), signed_message.size(), public_key.data()) != 0) {
    return std::nullopt;
  }
  content.resize(length);
  return content;
}

// Reads a protobuf varint; none when it runs past the end or over 64 bits.
std::optional<std::uint64_t> varint(std::span<const std::uint8_t>& in) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
    const std::uint8_t b = in.front();
    in = in.subspan(1);
    value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return value;
  }
  return std::nullopt;
}

}  // namespace

SealedStreamKey::~SealedStreamKey() { sodium_memzero(stream_key.data(), stream_key.size()); }

asio::awaitable<std::string> rendezvous_public_key(bool synchronous) {
  if (synchronous) co_return rendezvous_public_key_sync();
  auto options = co_await ipc::get_options_async();
  auto it = options.find("key");
  co_return or_builtin(it == options.end() ? std::string() : it->second);
}

std::string rendezvous_public_key_sync() { return or_builtin(zqp_common::config::Config2::get_option("key")); }

Result<SealedStreamKey> seal_stream_key(std::span<const std::uint8_t, 32> their_public) {
  if (sodium_init() < 0) return fail("libsodium could not be initialised");
  SealedStreamKey out;
  std::array<std::uint8_t, crypto_box_SECRETKEYBYTES> secret{};
  crypto_box_keypair(out.public_key.data(), secret.data());
  randombytes_buf(out.stream_key.data(), out.stream_key.size());
  const std::array<std::uint8_t, crypto_box_NONCEBYTES> nonce{};
  const int rc = crypto_box_easy(out.sealed.data(), out.stream_key.data(), out.stream_key.size(), nonce.data(),
                                 their_public.data(), secret.data());
  sodium_memzero(secret.data(), secret.size());
  if (rc != 0) return fail("Failed to seal the stream key");
  return out;
}

std::optional<KxParams> parse_kx_params(std::optional<std::span<const std::uint8_t>> content) {
  if (!content || content->size() <= KX_PARAMS_LABEL.size()) return std::nullopt;
  if (std::string_view(reinterpret_cast<const char*>(content->data()), KX_PARAMS_LABEL.size()) != KX_PARAMS_LABEL) {
    return std::nullopt;
  }
  auto in = content->subspan(KX_PARAMS_LABEL.size());
  KxParams params;
  while (!in.empty()) {
    auto tag = varint(in);
    if (!tag) return std::nullopt;
    const std::uint64_t field = *tag >> 3;
    const unsigned wire = *tag & 7;
    if (field == 0) return std::nullopt;
    switch (wire) {
      case 0: {
        auto v = varint(in);
        if (!v) return std::nullopt;
        if (field == 2) params.version = static_cast<std::uint32_t>(*v);
        break;
      }
      case 1:
        if (in.size() < 8) return std::nullopt;
        in = in.subspan(8);
        break;
      case 2: {
        auto length = varint(in);
        if (!length || *length > in.size()) return std::nullopt;
        if (field == 1) params.public_key = Bytes::copy_from(in.first(*length));
        in = in.subspan(*length);
        break;
      }
      case 5:
        if (in.size() < 4) return std::nullopt;
        in = in.subspan(4);
        break;
      default:
        return std::nullopt;
    }
  }
  return params;
}

asio::awaitable<Result<void>> secure_tcp(zqp_common::stream::Stream& stream, std::string key, bool log_success) {
  auto decoded = zqp_common::base64::decode(key);
  if (!decoded || decoded->size() != 32) co_return fail("Handshake failed: invalid public key from rendezvous server");
  const std::span<const std::uint8_t, 32> server_key(decoded->data(), 32);

  auto first = co_await zqp_common::timeout(KEY_EXCHANGE_TIMEOUT_MS, stream.next());
  if (!first) co_return fail(std::string(zqp_common::ELAPSED_TEXT));
  std::optional<RendezvousMessage> message;
  if (*first && (*first)->has_value()) {
    if (auto parsed = RendezvousMessage::parse((**first)->span()); parsed) message = std::move(*parsed);
  }
  const KeyExchange* kx = message ? message->get<KeyExchange>() : nullptr;
  if (!kx) {
    zqp_common::log::warn(TARGET, "Rendezvous server did not open with a key exchange; the connection stays unencrypted");
    co_return Result<void>{};
  }
  if (kx->keys.size() != 1) co_return fail("Handshake failed: invalid key exchange message");
  auto their = open_signed(kx->keys[0].span(), server_key);
  if (!their) co_return fail("Signature mismatch in key exchange");
  if (their->size() != 32) co_return fail("Wrong their public length in key exchange");
  if ((their->back() & 0x80) != 0 || kx->signed_params.size() != 0) {
    std::optional<KxParams> params;
    if (kx->signed_params.size() != 0) {
      if (auto content = open_signed(kx->signed_params.span(), server_key)) {
        params = parse_kx_params(std::span<const std::uint8_t>(*content));
      }
    }
    if (!params) co_return fail("Missing or invalid signed key exchange parameters");
    if (params->public_key.size() != 32 || !std::equal(their->begin(), their->end(), params->public_key.data()) ||
        params->version != kx->version) {
      co_return fail("Key exchange version or public key does not match its signature");
    }
  }
  const std::uint32_t version_flag = kx->version != 0 ? 1 : 0;
  auto sealed = seal_stream_key(std::span<const std::uint8_t, 32>(their->data(), 32));
  if (!sealed) co_return std::unexpected(sealed.error());

  KeyExchange answer;
  answer.keys.push_back(Bytes::copy_from(std::span<const std::uint8_t>(sealed->public_key)));
  answer.keys.push_back(Bytes::copy_from(std::span<const std::uint8_t>(sealed->sealed)));
  answer.version = version_flag;
  const RendezvousMessage reply(std::move(answer));
  auto sent = co_await zqp_common::timeout(KEY_EXCHANGE_TIMEOUT_MS, stream.send(reply));
  if (!sent) co_return fail(std::string(zqp_common::ELAPSED_TEXT));
  if (!*sent) co_return std::unexpected(sent->error());

  zqp_common::tcp::KeyExchangeTranscript transcript;
  transcript.first_public_key = Bytes::copy_from(std::span<const std::uint8_t>(*their));
  transcript.second_public_key = Bytes::copy_from(std::span<const std::uint8_t>(sealed->public_key));
  transcript.first_number = kx->version;
  transcript.second_number = version_flag;
  zqp_common::tcp::Key secret;
  std::copy(sealed->stream_key.begin(), sealed->stream_key.end(), secret.begin());
  if (auto installed = stream.install_key(secret, true, transcript); !installed) {
    sodium_memzero(secret.data(), secret.size());
    co_return std::unexpected(installed.error());
  }
  sodium_memzero(secret.data(), secret.size());
  if (log_success) zqp_common::log::info(TARGET, "Connection secured");
  co_return Result<void>{};
}

}  // namespace libkelvoran::common

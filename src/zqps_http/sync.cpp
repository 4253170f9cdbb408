#include "zqps_http/sync.h"

#include "common/api_request.h"
#include "common/api_server.h"
#include "config/identity.h"
#include "log.h"
#include "base64.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <chrono>

namespace libkelvoran::zqps_http::sync {

namespace {

constexpr std::string_view TARGET = "libkelvoran::zqps_http::sync";
namespace log = zqp_common::log;

std::string sha256_base64(std::string_view bytes) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return zqp_common::base64::encode(digest);
}

std::string now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return std::to_string(seconds < 0 ? 0 : seconds);
}

// The 64-byte secret key, wiped when the task ends.
struct SecretKey {
  std::vector<std::uint8_t> bytes;
  ~SecretKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

}  // namespace

std::string switch_code_verifier(std::string_view switch_code) {
  std::string input = "switch-grant-verifier";
  input.push_back('\0');
  input += sha256_base64(switch_code);
  return sha256_base64(input);
}

std::string switch_grant_message(std::string_view id, std::string_view verifier, std::string_view timestamp) {
  std::string m = "switch-grant";
  for (auto part : {id, verifier, timestamp}) {
    m.push_back('\0');
    m.append(part);
  }
  return m;
}

asio::awaitable<void> register_switch_grant(std::string switch_code) {
  const std::string api = common::configured_api_server();
  if (api.empty() || common::is_public_server(api)) co_return;
  const std::string verifier = switch_code_verifier(switch_code);
  sodium_memzero(switch_code.data(), switch_code.size());
  std::string timestamp = now_seconds();
  const std::string id = zqp_common::config::Config::get_id();
  SecretKey key;
  {
    auto pair = zqp_common::config::Config::get_key_pair();
    key.bytes.assign(pair.first.data(), pair.first.data() + pair.first.size());
  }
  if (key.bytes.size() != crypto_sign_SECRETKEYBYTES) {
    log::error(TARGET, "Failed to register switch grant: no device key");
    co_return;
  }
  const std::string url = api + "/api/switch-grant";
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const std::string message = switch_grant_message(id, verifier, timestamp);
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), key.bytes.data());
    nlohmann::ordered_json body;
    body["id"] = id;
    body["signature"] = zqp_common::base64::encode(signature);
    body["switch_code_verifier"] = verifier;
    body["timestamp"] = timestamp;
    auto reply = co_await common::post_with_tcp_proxy_fallback(url, body.dump(), "");
    if (!reply) {
      log::error(TARGET, "Failed to register switch grant: {}", reply.error().message);
      co_return;
    }
    nlohmann::json parsed;
    try {
      parsed = nlohmann::json::parse(*reply);
    } catch (const nlohmann::json::parse_error& e) {
      log::error(TARGET, "Failed to register switch grant: invalid response: {}", e.what());
      co_return;
    }
    const auto accepted = parsed.is_object() ? parsed.find("accepted") : parsed.end();
    if (!parsed.is_object() || accepted == parsed.end() || !accepted->is_boolean()) {
      log::error(TARGET, "Failed to register switch grant: missing accepted response");
      co_return;
    }
    if (accepted->get<bool>()) co_return;
    const auto server_time = parsed.find("server_time");
    const bool integer = server_time != parsed.end() &&
                         (server_time->is_number_integer() &&
                          (server_time->is_number_unsigned() ? server_time->get<std::uint64_t>() <= INT64_MAX : true));
    if (!integer) {
      log::error(TARGET, "Failed to register switch grant: rejected by server");
      co_return;
    }
    if (attempt == 2) {
      log::error(TARGET, "Failed to register switch grant after retrying with server time");
      co_return;
    }
    log::warn(TARGET, "Switch grant timestamp rejected, retrying with server time");
    timestamp = std::to_string(server_time->get<std::int64_t>());
  }
}

}  // namespace libkelvoran::zqps_http::sync

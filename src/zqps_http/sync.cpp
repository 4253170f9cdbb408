#include "zqps_http/sync.h"

#include <chrono>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "base64.h"
#include "common/api_request.h"
#include "common/api_server.h"
#include "config/identity.h"
#include "ipc/json/reader.h"
#include "log.h"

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

// What the reply says, read strictly: one JSON value, a repeated
// "accepted" or "server_time" refused. Errors quote no byte of the reply.
struct GrantReply {
  bool object = false;
  std::optional<bool> accepted;                // when a boolean
  std::optional<std::int64_t> server_time;     // when an integer of 64 signed bits
};

zqp_common::Result<GrantReply> read_grant_reply(std::string_view text) {
  ipc::json::Reader r(text);
  GrantReply out;
  if (r.peek() != '{') {
    if (auto s = r.skip_value(); !s) return std::unexpected(s.error());
    if (auto f = r.finish(); !f) return std::unexpected(f.error());
    return out;
  }
  out.object = true;
  if (auto b = r.begin_object("a map"); !b) return std::unexpected(b.error());
  bool first = true, seen_accepted = false, seen_time = false;
  std::string_view key;
  while (true) {
    auto more = r.next_key(first, key);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    if (key == "accepted") {
      if (seen_accepted) return std::unexpected(r.duplicate_field("accepted"));
      seen_accepted = true;
      if (const int c = r.peek(); c == 't' || c == 'f') {
        auto v = r.read_bool();
        if (!v) return std::unexpected(v.error());
        out.accepted = *v;
        continue;
      }
    } else if (key == "server_time") {
      if (seen_time) return std::unexpected(r.duplicate_field("server_time"));
      seen_time = true;
      if (const int c = r.peek(); c == '-' || (c >= '0' && c <= '9')) {
        auto n = r.read_number("i64");
        if (!n) return std::unexpected(n.error());
        using Kind = ipc::json::Number::Kind;
        if (n->kind == Kind::Negative) out.server_time = n->i;
        if (n->kind == Kind::Unsigned && n->u <= static_cast<std::uint64_t>(INT64_MAX)) {
          out.server_time = static_cast<std::int64_t>(n->u);
        }
        continue;
      }
    }
    if (auto s = r.skip_value(); !s) return std::unexpected(s.error());
  }
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return out;
}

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
    auto parsed = read_grant_reply(*reply);
    if (!parsed) {
      log::error(TARGET, "Failed to register switch grant: invalid response: {}", parsed.error().message);
      co_return;
    }
    if (!parsed->object || !parsed->accepted) {
      log::error(TARGET, "Failed to register switch grant: missing accepted response");
      co_return;
    }
    if (*parsed->accepted) co_return;
    if (!parsed->server_time) {
      log::error(TARGET, "Failed to register switch grant: rejected by server");
      co_return;
    }
    if (attempt == 2) {
      log::error(TARGET, "Failed to register switch grant after retrying with server time");
      co_return;
    }
    log::warn(TARGET, "Switch grant timestamp rejected, retrying with server time");
    timestamp = std::to_string(*parsed->server_time);
  }
}

}  // namespace libkelvoran::zqps_http::sync

#include "config/permanent_password.h"

#include <algorithm>

namespace zqp_common::config::permanent_password {

namespace ps = password_security;

ps::Decrypted decrypt_hash_form(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 2) == HASH_TAG) {
    if (auto bytes = ps::base64_decode(text.substr(2))) {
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
  const auto bytes = ps::base64_decode(std::string_view(inner.text).substr(2));
  if (!bytes || bytes->size() != 32) return std::nullopt;
  std::array<uint8_t, 32> hash{};
  std::copy(bytes->begin(), bytes->end(), hash.begin());
  return hash;
}

}  // namespace zqp_common::config::permanent_password

#include "config/stored_secret.h"

#include "password_security.h"

namespace zqp_common::config::stored_secret {

namespace ps = password_security;

Opened decrypt(std::string_view stored) {
  auto d = ps::decrypt_stored_str(stored, ps::ENCRYPTED_TAG);
  return {std::move(d.text), d.needs_store};
}

std::string encrypt_or_keep(std::string_view clear, std::string_view previous) {
  return ps::encrypt_or_keep_stored(clear, previous);
}

}  // namespace zqp_common::config::stored_secret

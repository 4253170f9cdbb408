#include "temporary_password.h"

#include "config/config2.h"
#include "config/random.h"
#include "rw_locked.h"

namespace zqp_common::password_security {

namespace {
RwLocked<std::string>& TEMPORARY_PASSWORD() {
  static auto* v = new RwLocked<std::string>(generate_temporary_password());
  return *v;
}
}  // namespace

std::string generate_temporary_password() {
  using config::Config2;
  const std::string length = Config2::get_option("temporary-password-length");
  const size_t n = length == "10" ? 10 : length == "8" ? 8 : 6;
  const bool numeric = Config2::get_option("allow-numeric-one-time-password") == "Y";
  return config::random_chars(n, numeric ? config::NUMERIC_CHARS : config::PASSWORD_CHARS);
}

void update_temporary_password() {
  std::string fresh = generate_temporary_password();
  TEMPORARY_PASSWORD().set(std::move(fresh));
}

std::string temporary_password() { return TEMPORARY_PASSWORD().get(); }

bool hide_cm_allowed() {
  using config::Config2;
  return Config2::get_option("approve-mode") == "password" &&
         Config2::get_option("verification-method") == "use-permanent-password" &&
         Config2::get_option("allow-hide-cm") == "Y";
}

}  // namespace zqp_common::password_security

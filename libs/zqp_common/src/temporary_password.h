// The one-time password that lives only in memory, and the rule that
// decides whether the connection-manager window may stay hidden.
#pragma once

#include <string>

namespace zqp_common::password_security {

// A new password of the configured length (6, 8 or 10) and character set.
std::string generate_temporary_password();
// Replaces the current one-time password.
void update_temporary_password();
// A copy of the current one-time password (made at first use).
std::string temporary_password();
bool hide_cm_allowed();

}  // namespace zqp_common::password_security

#include "config/stored_secret.h"

namespace zqp_common::config::stored_secret {

// Pass-through until the machine-key sealing is linked in.
Opened decrypt(std::string_view stored) { return {std::string(stored), false}; }

std::string encrypt_or_keep(std::string_view clear, std::string_view) { return std::string(clear); }

}  // namespace zqp_common::config::stored_secret

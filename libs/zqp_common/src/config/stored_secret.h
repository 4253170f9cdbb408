// The sealing of secrets kept in the server settings file (proxy password,
// unlock PIN), as the settings record uses it.
#pragma once

#include <string>
#include <string_view>

namespace zqp_common::config::stored_secret {

struct Opened {
  std::string text;  // the plain text, or the input when it did not open
  bool needs_store;  // a plain value that the next store must seal
};

Opened decrypt(std::string_view stored);
// The stored form of clear: previous when it already holds clear, else a new seal.
std::string encrypt_or_keep(std::string_view clear, std::string_view previous);

}  // namespace zqp_common::config::stored_secret

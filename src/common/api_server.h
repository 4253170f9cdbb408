// Where the API server is: its base URL from the options, the rendezvous
// setting and the built-in settings, and whether an address belongs to the
// maker's public service (for which no switch grant or TCP-proxy route is used).
#pragma once

#include <string>
#include <string_view>

namespace libkelvoran::common {

// The maker's public service domain and its public API server.
inline constexpr std::string_view PUBLIC_DOMAIN = "qexa.invalid";
inline constexpr std::string_view PUBLIC_API_URL = "https://admin.qexa.invalid";
inline constexpr int API_PORT = 21114;

// The built-in setting, "" when absent.
std::string get_builtin_option(std::string_view key);
// The text, or the rendezvous-server override when the text is empty.
std::string server_or_override(std::string_view server);
// The API server's base URL without a trailing "/"; "" when devices do not
// register (no API server).
std::string api_server_address(std::string_view api, std::string_view custom_rendezvous);
// `api_server_address` of the snapshot's "api-server" and "custom-rendezvous-server".
std::string configured_api_server();
bool is_public_server(std::string_view address);

}  // namespace libkelvoran::common

// Local option values as reported (with derived defaults for a few keys).
#pragma once

#include <string>
#include <string_view>

namespace libkelvoran::ipc {

// The local option, with "pt"/"br" as "pt-br" for "lang" and "N" for empty
// punch/WebRTC switches on a server other than the public one.
std::string derived_local_option(std::string key);

// Whether the address names the operator's public server (the built-in
// default rendezvous host, or a subdomain of it).
bool is_public_server(std::string_view address);

}  // namespace libkelvoran::ipc

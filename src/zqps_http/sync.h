// Registration of a switch-sides code with a self-hosted API server: the
// server receives a verifier of the code in a request signed with the
// device key, so it can later check the grant the other side presents.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "bytes.h"

namespace libkelvoran::zqps_http::sync {

namespace asio = boost::asio;

// Base64 of SHA-256 over "switch-grant-verifier", a zero byte and the
// Base64 of SHA-256 of the code (44 characters).
std::string switch_code_verifier(std::string_view switch_code);
// "switch-grant" NUL id NUL verifier NUL timestamp: the bytes signed.
std::string switch_grant_message(std::string_view id, std::string_view verifier, std::string_view timestamp);

// Detached task started when a switch-sides request is answered; its only
// outcome is a log line. Does nothing without an API server or for the
// public one.
asio::awaitable<void> register_switch_grant(std::string switch_code);

}  // namespace libkelvoran::zqps_http::sync

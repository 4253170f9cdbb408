// Security settings of the stand-in core: the unlock PIN, the two-factor
// enrolment (a fixed secret whose code is "123456"), the messaging bot
// (token "bot-ok"), the trusted-device list with its renew, remove and
// clear, the ID change and the permanent password. The two-factor secret
// and the bot live in the global options "2fa" and "bot", so clearing
// those switches them off as the real core does.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace stand_in::core {

inline constexpr const char* kStandIn2FaCode = "123456";
inline constexpr const char* kStandInBotToken = "bot-ok";
inline constexpr const char* kStandIn2FaUri = "otpauth://totp/Qexa:stand-in?secret=JBSWY3DPEHPK3PXP&issuer=Qexa";

// Replaces the trusted devices (the "devices" array the core lists).
void setTrustedDevices(nlohmann::ordered_json devices);
nlohmann::ordered_json trustedDevices();
// The permanent password last stored (empty: none).
std::string storedPermanentPassword();

}  // namespace stand_in::core

#include "security.h"

#include <chrono>
#include <mutex>

#include "core_areas.h"

namespace stand_in::core {

namespace {

struct Security {
  std::mutex mutex;
  std::string unlockPin;
  std::string permanentPassword;
  nlohmann::ordered_json devices = nlohmann::ordered_json::array();
  std::string changedId;
};

Security& security() {
  static auto* s = new Security();  // never destroyed: core threads outlive main
  return *s;
}

std::string text(const Args& args, const char* key) {
  return args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
}

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool listed(const nlohmann::ordered_json& ids, const nlohmann::ordered_json& device) {
  for (const auto& id : ids)
    if (id == device["record_id"]) return true;
  return false;
}

std::optional<Msg> answer(const std::string& call, const Args& args) {
  auto& s = security();
  if (call == "main_max_encrypt_len") return i64(128);
  if (call == "main_has_valid_2fa_sync") return boolean(storedOption(Store::Global, "2fa").has_value());
  if (call == "main_has_valid_bot_sync") return boolean(storedOption(Store::Global, "bot").has_value());
  if (call == "main_generate2fa") return str(kStandIn2FaUri);
  if (call == "main_verify2fa") {
    const bool ok = text(args, "code") == kStandIn2FaCode;
    if (ok) keepStoredOption(Store::Global, "2fa", "JBSWY3DPEHPK3PXP");
    return boolean(ok);
  }
  if (call == "main_verify_bot") {
    if (text(args, "token") != kStandInBotToken) return str("invalid_bot_token");
    keepStoredOption(Store::Global, "bot", text(args, "token"));
    return str("");
  }
  std::lock_guard lock(s.mutex);
  if (call == "main_get_unlock_pin") return str(s.unlockPin);
  if (call == "main_set_unlock_pin") {
    const auto pin = text(args, "pin");
    if (!pin.empty() && pin.size() < 4) return str("pin_too_short");
    s.unlockPin = pin;
    return str("");
  }
  if (call == "main_set_permanent_password_with_result") {
    s.permanentPassword = text(args, "password");
    return boolean(true);
  }
  if (call == "main_get_trusted_devices") return str(nlohmann::ordered_json{{"devices", s.devices}}.dump());
  if (call == "main_clear_trusted_devices") {
    s.devices = nlohmann::ordered_json::array();
    return null();
  }
  if (call == "main_remove_trusted_devices" || call == "main_renew_trusted_devices") {
    const auto ids = nlohmann::ordered_json::parse(text(args, "json"), nullptr, false);
    if (!ids.is_array()) return null();
    const bool remove = call == "main_remove_trusted_devices";
    const auto days = storedOption(Store::Global, "trusted-device-expiration-days").value_or("90");
    auto kept = nlohmann::ordered_json::array();
    for (auto& d : s.devices) {
      if (!listed(ids, d)) {
        kept.push_back(d);
        continue;
      }
      if (remove) continue;
      d["expires_at"] = nowMs() + std::stoll(days) * 86'400'000;
      kept.push_back(d);
    }
    s.devices = kept;
    return null();
  }
  if (call == "main_change_id") {
    s.changedId = text(args, "newId");
    return null();
  }
  return std::nullopt;
}

void forget() {
  auto& s = security();
  std::lock_guard lock(s.mutex);
  s.unlockPin.clear();
  s.permanentPassword.clear();
  s.devices = nlohmann::ordered_json::array();
  s.changedId.clear();
}

}  // namespace

const Area kSecurityArea{.answer = answer, .reset = forget};

void setTrustedDevices(nlohmann::ordered_json devices) {
  std::lock_guard lock(security().mutex);
  security().devices = std::move(devices);
}

nlohmann::ordered_json trustedDevices() {
  std::lock_guard lock(security().mutex);
  return security().devices;
}

std::string storedPermanentPassword() {
  std::lock_guard lock(security().mutex);
  return security().permanentPassword;
}

}  // namespace stand_in::core

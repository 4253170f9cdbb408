#include "trusted_devices/management.h"

#include "config/config2.h"

namespace libkelvoran::trusted_devices::management {

ipc::TrustedDeviceResponse handle_request(const ipc::TrustedDeviceRequest& request) {
  if (zqp_common::config::Config2::get_option("2fa").empty()) {
    return std::unexpected(std::string("Trusted devices require two-factor authentication to be enabled"));
  }
  using R = ipc::TrustedDeviceRequest;
  if (std::holds_alternative<R::List>(request.value)) return ipc::TrustedDeviceReply{ipc::TrustedDeviceReply::Devices{"[]"}};
  if (std::holds_alternative<R::Clear>(request.value)) return ipc::TrustedDeviceReply{ipc::TrustedDeviceReply::Done{}};
  return std::unexpected(std::string("No such trusted device"));
}

}  // namespace libkelvoran::trusted_devices::management

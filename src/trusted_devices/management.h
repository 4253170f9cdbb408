// Requests of the trusted-device management. No grants are stored by this
// build yet: the list is empty and clearing has nothing to remove.
#pragma once

#include "ipc/trusted_device_messages.h"

namespace libkelvoran::trusted_devices::management {

ipc::TrustedDeviceResponse handle_request(const ipc::TrustedDeviceRequest& request);

}  // namespace libkelvoran::trusted_devices::management

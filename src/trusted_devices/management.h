// The management requests of the trust grants (list, clear, remove, renew)
// that the Security settings send over a user's main IPC channel. Each runs
// synchronously on a blocking worker under the storage lock.
#pragma once

#include "ipc/trusted_device_messages.h"

namespace libkelvoran::trusted_devices::management {

// The reply, or the outermost message of the failure.
ipc::TrustedDeviceResponse handle_request(ipc::TrustedDeviceRequest request);

}  // namespace libkelvoran::trusted_devices::management

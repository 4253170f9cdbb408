// The trusted-device store's entry points for a pushed or requested
// configuration. Until the grant store exists these store the records as they
// come and leave the trust fields on disk untouched.
#pragma once

#include "config/config2.h"
#include "config/identity.h"
#include "error.h"

namespace libkelvoran::trusted_devices::config {

// Stores both records under the trusted-device storage lock.
zqp_common::Result<void> apply_sync_config(const zqp_common::config::Config& config,
                                           const zqp_common::config::Config2& config2);
// The current server record as stored.
zqp_common::Result<zqp_common::config::Config2> read_sync_config();

}  // namespace libkelvoran::trusted_devices::config

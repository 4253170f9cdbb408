// Contents of the `Data` variants that belong to the nested message
// families: file-system requests, input and control, privacy-mode state,
// portable service and side switching, trusted-device management and the
// whiteboard.
//
// Each content type T takes part in `Data` through
//   void write_content(json::Writer&, const T&);          // appends the "c" value
//   json::Result<void> read_content(json::Reader&, T&);   // reads the "c" value
// and `operator==`.
#pragma once

#include "ipc/fs_messages.h"
#include "ipc/input_messages.h"
#include "ipc/portable_service.h"
#include "ipc/privacy_mode_state.h"
#include "ipc/trusted_device_messages.h"
#include "ipc/whiteboard.h"

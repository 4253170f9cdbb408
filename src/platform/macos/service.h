// The body of the `service` daemon: user-name record, the IPC server of the
// protected channel on a thread of its own, and the main thread draining the
// main dispatch queue until that server fails.
#pragma once

#include <string>

#include "error.h"

namespace libkelvoran::platform::macos {

// Runs the daemon; returns the exit status once the IPC server has failed.
int run_service();

// Writes the launchd property lists.
zqp_common::Result<void> write_plists();

// The `service` entry over the process arguments; returns the exit status.
int service_main(int argc, char** argv);

}  // namespace libkelvoran::platform::macos

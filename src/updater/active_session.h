// Whether an update may stop the service now: asks every graphical user's
// server process for active remote sessions, counting any doubt as active.
#pragma once

namespace libkelvoran::updater {

// True when no session is active. Blocks the calling thread (a plain
// thread, not an async task) for up to about 2 s per graphical user; runs
// the query on a runtime of its own. Never fails: every error is logged as
// a warning and gives false.
bool query_active_session();

}  // namespace libkelvoran::updater

// Terminals and port forwarding of the stand-in core: the terminal calls of
// a session run a real shell on a pseudo-terminal. Its output is posted as
// "terminal_response" events ("opened", "data" in Base64, "closed" with the
// shell's exit code) on the session's stream; input is written to it and
// the window size follows resizes. Port-forward calls are not answered yet.
#pragma once

namespace stand_in::core {
}  // namespace stand_in::core

// Terminals and port forwarding of the stand-in core: the terminal calls of
// a session run a real shell on a pseudo-terminal. Its output is posted as
// "terminal_response" events ("opened", "data" in Base64, "closed" with the
// shell's exit code) on the session's stream; input is written to it and
// the window size follows resizes. A forwarded port listens on 127.0.0.1
// and relays to its rule's host and port (loopback only); the rule is kept
// in the peer's record under "port_forwards" while it listens, and removal
// closes the listener and its connections.
#pragma once

namespace stand_in::core {
}  // namespace stand_in::core

// Terminals and port forwarding of the stand-in core: the terminal calls of
// a session run a real shell on a pseudo-terminal. Its output is posted as
// "terminal_response" events ("opened", "data" in Base64, "closed" with the
// shell's exit code) on the session's stream; input is written to it and
// the window size follows resizes. A shell's output is read only as fast as
// the UI takes it (a few chunks ahead), so a flood of output waits in the
// shell and an interrupt shows at once. A session closed while its toggle
// option "terminal-persistent" is on keeps its shells for its peer: a new
// session's "opened" lists them under "persistent_sessions", and opening one
// of them takes it over ("Reconnected to existing terminal") and shows its
// last output again ("replay_terminal_output"); other closed sessions end
// their shells. A forwarded port listens on 127.0.0.1
// and relays to its rule's host and port (loopback only); the rule is kept
// in the peer's record under "port_forwards" while it listens, and removal
// closes the listener and its connections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace stand_in::core {

// Whether the UI tells what it takes of a shell's output (the host does:
// what its terminals have written); until then, and after it stops, a
// chunk counts as taken once the UI's post function took it.
void setUiTakesTerminalOutput(bool tells);
// The UI wrote this many bytes of a terminal's output: its shell may read
// that much more.
void terminalOutputTaken(const std::string& sessionId, int32_t terminalId, size_t bytes);
// How many chunks of 4 KiB of a shell's output may be posted and not yet
// taken by the UI (8 by default and after a reset; 0 lifts the limit, for
// tests of a flood that waits in the UI's queue).
void setTerminalReadAhead(size_t chunks);
struct TerminalFlow {
  size_t unread = 0;     // bytes of every held shell posted and not yet taken
  size_t kept = 0;       // shells kept for a later session
  size_t bytesRead = 0;  // read from the held shells so far
  bool waiting = false;  // a held shell's reader waits for the UI to take its output
};
TerminalFlow terminalFlow();

}  // namespace stand_in::core

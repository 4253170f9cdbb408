// Terminals and port forwarding of the stand-in core: the terminal calls of
// a session and its port-forward tunnels.
// Nothing of it is answered yet: its calls get the empty value of their
// result type. Test seams go here as the area grows.
#pragma once

namespace stand_in::core {
}  // namespace stand_in::core

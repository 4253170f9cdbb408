// Files of the stand-in core: the file-transfer calls of a session (its
// directories, jobs and their events).
// Nothing of it is answered yet: its calls get the empty value of their
// result type. Test seams go here as the area grows.
#pragma once

namespace stand_in::core {
}  // namespace stand_in::core

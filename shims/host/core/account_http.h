// Account and HTTP of the stand-in core: sign-in, the signed-in user and
// the HTTP requests the UI sends through the core.
// Nothing of it is answered yet: its calls get the empty value of their
// result type. Test seams go here as the area grows.
#pragma once

namespace stand_in::core {
}  // namespace stand_in::core

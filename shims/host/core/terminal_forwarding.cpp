#include "terminal_forwarding.h"

#include "core_areas.h"

namespace stand_in::core {

const Area kTerminalForwardingArea{};

}  // namespace stand_in::core

// The connection manager of the stand-in core: what the connection-manager
// window sends to the core. A link it passes on ("wire_send_url_scheme")
// reaches the main window as an "on_url_scheme_received" event, as the core
// does. Test seams go here as the area grows.
#pragma once

namespace stand_in::core {
}  // namespace stand_in::core

// The stand-in core's facts about the app: its version ("wire_main_get_version"),
// the link scheme the host registers ("wire_main_uri_prefix_sync") and the
// translation of a UI text, which is the text itself ("wire_translate").
// The working core also answers About's build date (when this core was
// configured), fingerprint (this installation's public key) and the
// platform's double-click time ("wire_get_double_click_time", which the
// plain core answers 0).
#pragma once

#include <cstdint>

namespace stand_in::core {

// Plays an installed app ("wire_main_is_installed" answers true); off after
// a reset.
void setInstalledApp(bool installed);
// The platform's double-click interval, as the host reads it from the
// window system.
void setPlatformDoubleClickMs(int32_t ms);

}  // namespace stand_in::core

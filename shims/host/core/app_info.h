// The stand-in core's facts about the app: its version ("wire_main_get_version"),
// the link scheme the host registers ("wire_main_uri_prefix_sync"), what the
// release check finds ("wire_main_get_software_update_url" and
// "wire_main_get_new_version") and the
// translation of a UI text, which is the text itself ("wire_translate").
// The working core also answers About's build date (when this core was
// configured), fingerprint (this installation's public key) and the
// platform's double-click time ("wire_get_double_click_time", which the
// plain core answers 0).
#pragma once

#include <cstdint>
#include <string>

namespace stand_in::core {

// Plays an installed app ("wire_main_is_installed" answers true); off after
// a reset.
void setInstalledApp(bool installed);
// The link prefix the core answers ("qexa://" by default and after a
// reset; a build of the maker's own answers "kelvoran://").
inline constexpr const char* kDefaultLinkPrefix = "qexa://";
void setLinkPrefix(const std::string& prefix);
// The release check finds a newer release at url: its start
// ("main_get_software_update_url") is answered with the event
// "check_software_update_finish" carrying url to the main window. Empty
// (the default): no newer release, no event.
void setNewRelease(const std::string& url);
// The newer release's version ("main_get_new_version"); unset, the call
// answers the empty text.
void setNewVersion(const std::string& version);
// The platform's double-click interval, as the host reads it from the
// window system.
void setPlatformDoubleClickMs(int32_t ms);

}  // namespace stand_in::core

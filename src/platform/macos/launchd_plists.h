// The launchd property lists of the daemon and the per-user agent: embedded
// templates rendered for the running installation's name and bundle, and
// written atomically (mode 0644).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace libkelvoran::platform::macos {

std::optional<std::string_view> embedded_resource(std::string_view name);
std::string correct_app_name(std::string_view template_text);
std::optional<std::string> main_bundle_identifier();
zqp_common::Result<void> write_file_atomically(const std::string& path, std::string_view content);

// "/Library/LaunchDaemons/com.quendal." + app + "_service.plist" and the agent's.
std::string daemon_plist_path(std::string_view app);
std::string agent_plist_path(std::string_view app);

// Tests: where "/Library" is (the production paths otherwise).
void set_library_root(std::optional<std::string> root);

}  // namespace libkelvoran::platform::macos

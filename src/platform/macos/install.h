// The silent root update install: prepares a verified copy of the new
// bundle from the downloaded disk image in a private staging folder, backs
// up the launchd property lists and starts the update script detached.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error.h"

namespace libkelvoran::platform::macos {

using zqp_common::Result;

// Success means the update script was started.
Result<void> install_update(const std::string& image, const std::string& version);

Result<void> validate_app_name(std::string_view name);
Result<void> check_bundle_tree(const std::string& path, const std::optional<std::string>& framework_root);
Result<std::string> read_bundle_plist_value(const std::string& bundle, const std::string& key);
Result<std::string> read_staged_bundle_version(const std::string& plist);
Result<void> backup_installed_plist(const std::string& source, const std::string& destination);

// Starts "/bin/bash script" in a process group of its own, standard streams
// on the null device, no other descriptor inherited, and does not wait.
Result<void> launch_detached(const std::string& script);

// What the install calls outside itself; tests replace them.
struct InstallSeams {
  std::function<bool()> query_active_session;
  std::function<std::vector<std::uint32_t>()> gui_session_uids;
  std::function<void(std::chrono::seconds)> pause;
  std::function<Result<void>(const std::string& script)> launch;
  std::string applications = "/Applications";
  std::string tmp = "/tmp";  // holds the staging folders
};
void set_install_seams(std::optional<InstallSeams> seams);

}  // namespace libkelvoran::platform::macos

// The stand-in core's downloads of new versions: "verified-download-url-",
// "download-new-version", "download-data-<id>", "cancel-downloader",
// "remove-downloader" and "update-me", reached through the common keys of
// the option stores.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace stand_in::core {

// The answer of a common query that is a download's; nullopt for other keys.
std::optional<std::string> downloadQuery(const std::string& key);
// The global events of a common command that is a download's; nullopt for
// other keys.
std::optional<std::vector<std::string>> downloadCommand(const std::string& key, const std::string& value);

}  // namespace stand_in::core

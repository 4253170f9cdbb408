// The stand-in core's downloads of new versions: "verified-download-url-",
// "download-new-version", "download-data-<id>", "cancel-downloader",
// "remove-downloader" and "update-me", reached through the common keys of
// the option stores. A download really fetches its (loopback http or https)
// address through the core's HTTP client into a temporary file; installing
// is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stand_in::core {

// The answer of a common query that is a download's; nullopt for other keys.
std::optional<std::string> downloadQuery(const std::string& key);
// The global events of a common command that is a download's; nullopt for
// other keys.
std::optional<std::vector<std::string>> downloadCommand(const std::string& key, const std::string& value);

// The answer of a verification ("verified-download-url-", asked async)
// comes ms later, as a core that checks the release's signature takes its
// time; a negative ms holds it until releaseHeldReplies(); nullopt (the
// default, also after a reset) answers at once.
void setVerificationDelay(std::optional<int64_t> ms);

// Test seams. The next "download-data-" answers, whatever the downloader,
// are these texts in order (an "error:" text, one that is no JSON, a
// scripted state); the real state follows once they are used up.
void scriptDownloadData(std::vector<std::string> answers);
// The temporary file of the last download of url (kept after it finished
// until reset); nullopt when none.
std::optional<std::string> downloadedFile(const std::string& url);

}  // namespace stand_in::core

// From a release URL to a verified disk image on disk: the signed metadata
// of one release, the allowlist of artifact URLs, the download into a
// temporary file next to the final path (or reuse of a verified copy), the
// size and SHA-256 checks, and careful removals that never follow a link.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "updater/update_metadata.h"

namespace libkelvoran::updater::download {

using zqp_common::Result;

inline constexpr int TEMP_NAME_ATTEMPTS = 16;
inline constexpr std::chrono::seconds SIDECAR_TIMEOUT{30};

// "https://" + release host + "/kelvoran/kelvoran/releases/download/" + id + "/".
std::string asset_folder_url(std::string_view release_id);

Result<std::string> download_sidecar(const std::string& url);
Result<VerifiedUpdate> fetch_update_metadata(std::string_view release_url, std::string_view platform,
                                             std::string_view arch, std::string_view format);
std::optional<std::filesystem::path> allowed_download_path(std::string_view url);
Result<void> download_update_file(const std::filesystem::path& path, const VerifiedUpdate& update);
Result<void> verify_file_sha256(int fd, const std::filesystem::path& path, std::string_view expected);
Result<void> remove_update_file(const std::filesystem::path& path);
void remove_temp_file(const std::filesystem::path& path);

// Test seams: the random part of temporary names, and the blocking client's
// bound on each wait (30 s otherwise). Empty restores the default.
void set_temp_name_source(std::function<std::uint64_t()> source);
void set_read_limit(std::optional<std::chrono::milliseconds> limit);

}  // namespace libkelvoran::updater::download

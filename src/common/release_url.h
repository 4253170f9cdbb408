// Release URLs from outside: whether a text is exactly a release-tag page of
// the product's repository on the release host, the release id and display
// version it names, version numbers, and the process-wide pending release.
#pragma once

#include <compare>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "proxy.h"

namespace libkelvoran::common {

using zqp_common::Result;

// The host of the code-hosting service that publishes the releases.
inline constexpr std::string_view RELEASE_HOST = "github.com";
// The release host in force (tests point it at loopback).
std::string release_host();
void set_release_host(std::optional<std::string> host);

// A URL split by the WHATWG rules for special schemes: the authority as the
// shared parser reads it, then the serialised path (dot segments resolved,
// unsafe bytes percent-encoded) and the query and fragment, each absent or
// present (a bare "?" or "#" is an empty one).
struct ParsedUrl {
  zqp_common::proxy::Url authority;  // its `path` is the raw rest
  std::string path;
  std::vector<std::string> segments;  // of `path`, after its leading "/"
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};
std::expected<ParsedUrl, std::string> parse_url(std::string_view text);

// The release id of a valid release URL.
Result<std::string> validate_release_url(std::string_view url);
// The display version of a release id ("v1.5.4" gives "1.5.4").
Result<std::string> release_display_version(std::string_view release_id);

}  // namespace libkelvoran::common

namespace libkelvoran {

// Larger is newer: "1.5.4" gives 1005040, "1.5.4-2" 1005042. Parts of 100
// or more overlap their neighbours ("1.5.100" and "1.6.0" meet): order
// versions with compare_versions.
std::int64_t version_number(std::string_view version);

// Orders two versions part by part, the last dotted part least significant
// before the build number after "-" (parts read as version_number reads
// them); agrees with version_number wherever every part is below 100 and the
// build below 10.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// The release URL of a newer release, or "" (none found, or the check failed).
class LatestReleaseUrl {
 public:
  std::string get() const {
    std::lock_guard lock(mutex_);
    return url_;
  }
  void set(std::string url) {
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
  }

 private:
  mutable std::mutex mutex_;
  std::string url_;
};
LatestReleaseUrl& LATEST_RELEASE_URL();

}  // namespace libkelvoran

namespace libkelvoran::updater::download {

// One ordinary file name: not empty, ".", "..", and no "/", "\" or ":".
bool is_plain_file_name(std::string_view name);

}  // namespace libkelvoran::updater::download

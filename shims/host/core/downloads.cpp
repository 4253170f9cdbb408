#include "downloads.h"

#include <map>
#include <mutex>

#include "core_areas.h"
#include "generated_bridge/option_keys.h"

namespace stand_in::core {

namespace {

namespace keys = ui::option_keys;

struct Downloader {
  std::string url;
};

struct Downloads {
  std::mutex mutex;
  int64_t nextId = 1;
  std::map<std::string, Downloader> byId;
};

Downloads& downloads() {
  static auto* d = new Downloads();  // never destroyed: core threads outlive main
  return *d;
}

std::string downloadData(const std::string& id) {
  auto& d = downloads();
  std::lock_guard lock(d.mutex);
  if (!d.byId.contains(id)) return "error:Downloader not found";
  // The stand-in fetches nothing: a download stays at its start.
  return Args{{"total_size", nullptr}, {"downloaded_size", 0}, {"finished", false}, {"error", nullptr}}.dump();
}

void resetDownloads() {
  auto& d = downloads();
  std::lock_guard lock(d.mutex);
  d.nextId = 1;
  d.byId.clear();
}

}  // namespace

std::optional<std::string> downloadQuery(const std::string& key) {
  if (key.starts_with(keys::common::kVerifiedDownloadUrlPrefix)) {
    const auto url = key.substr(keys::common::kVerifiedDownloadUrlPrefix.size());
    return url.starts_with("https://") ? url : "error:The download address is not an HTTPS address";
  }
  if (key.starts_with(keys::common::kDownloadDataPrefix))
    return downloadData(key.substr(keys::common::kDownloadDataPrefix.size()));
  return std::nullopt;
}

std::optional<std::vector<std::string>> downloadCommand(const std::string& key, const std::string& value) {
  if (key == keys::common::kDownloadNewVersion) {
    if (!value.starts_with("https://"))
      return std::vector{Args{{"name", "download-new-version"}, {"error", "The download address is not an HTTPS address"}}.dump()};
    auto& d = downloads();
    std::lock_guard lock(d.mutex);
    const auto id = std::to_string(d.nextId++);
    d.byId[id] = Downloader{value};
    return std::vector{Args{{"name", "download-new-version"}, {"id", id}}.dump()};
  }
  if (key == keys::common::kCancelDownloader || key == keys::common::kRemoveDownloader) {
    auto& d = downloads();
    std::lock_guard lock(d.mutex);
    d.byId.erase(value);
    return std::vector<std::string>{};
  }
  if (key == keys::common::kUpdateMe)
    return std::vector{Args{{"name", "update-me"}, {"error", "The stand-in core installs no updates"}}.dump()};
  return std::nullopt;
}

const Area kDownloadsArea{.reset = resetDownloads};

}  // namespace stand_in::core

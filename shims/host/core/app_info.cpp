#include "app_info.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/identity.h"
#include "core_areas.h"
#include "live.h"
#include "texts_en.h"

namespace stand_in::core {

namespace {

std::atomic<bool> installedApp{false};
std::atomic<int32_t> doubleClickMs{0};

// What the release check finds and the link prefix; under the lock.
struct Release {
  std::mutex mutex;
  std::string linkPrefix = kDefaultLinkPrefix;
  std::string url;
  std::optional<std::string> version;
};

Release& release() {
  static auto* r = new Release();  // never destroyed, as the core's state
  return *r;
}

// This installation's fingerprint as About shows it: its public key in
// groups of four bytes.
std::string fingerprint() {
  const auto key = zqp_common::config::Config::get_key_pair().second;
  std::string out;
  for (size_t i = 0; i < key.size(); ++i) out += fmt::format("{}{:02x}", i > 0 && i % 4 == 0 ? " " : "", key[i]);
  return out;
}

std::optional<Msg> answer(const std::string& call, const Args& args) {
  if (call == "main_is_installed" && installedApp) return boolean(true);
  if (liveSettings().on) {
    if (call == "main_get_build_date") return str(QEXA_BUILD_DATE);
    if (call == "main_get_fingerprint") return str(fingerprint());
    if (call == "get_double_click_time") return i32(doubleClickMs);
  }
  if (call == "main_get_version") return str(QEXA_CORE_VERSION);
  if (call == "main_uri_prefix_sync") {
    std::lock_guard lock(release().mutex);
    return str(release().linkPrefix);
  }
  if (call == "main_get_new_version") {
    std::lock_guard lock(release().mutex);
    if (release().version) return str(*release().version);
  }
  if (call == "translate") {
    const auto key = args["name"].get<std::string>();
    if (englishTextsOn())
      if (const auto text = englishText(key)) return str(std::string(*text));
    return str(key);
  }
  if (call == "main_get_app_name_sync" || call == "main_get_app_name") return str("Qexa Remote Support");
  if (call == "install_install_path") return str("/Applications/Qexa Remote Support");
  return std::nullopt;
}

// A theme change in the main window reaches every other window as the
// event "theme" with the mode's text under "dark". The release check
// answers with the event "check_software_update_finish" to the main window
// when it found a newer release.
void afterReply(const std::string& call, const Args& args) {
  if (call == "main_get_software_update_url") {
    std::string url;
    {
      std::lock_guard lock(release().mutex);
      url = release().url;
    }
    if (!url.empty())
      postGlobalEvent(nlohmann::json{{"name", "check_software_update_finish"}, {"url", url}}.dump(), "main");
    return;
  }
  if (call != "main_change_theme" || !args.contains("dark") || !args["dark"].is_string()) return;
  const std::string event = nlohmann::json{{"name", "theme"}, {"dark", args["dark"]}}.dump();
  std::vector<std::string> others;
  for (const auto& type : globalStreamAppTypes())
    if (type != "main" && std::find(others.begin(), others.end(), type) == others.end()) others.push_back(type);
  for (const auto& type : others) postGlobalEvent(event, type);
}

void resetAppInfo() {
  installedApp = false;
  std::lock_guard lock(release().mutex);
  release().linkPrefix = kDefaultLinkPrefix;
  release().url.clear();
  release().version.reset();
}

}  // namespace

const Area kAppInfoArea{.answer = answer, .afterReply = afterReply, .reset = resetAppInfo};

void setLinkPrefix(const std::string& prefix) {
  std::lock_guard lock(release().mutex);
  release().linkPrefix = prefix;
}

void setNewRelease(const std::string& url) {
  std::lock_guard lock(release().mutex);
  release().url = url;
}

void setNewVersion(const std::string& version) {
  std::lock_guard lock(release().mutex);
  release().version = version;
}

void setInstalledApp(bool installed) { installedApp = installed; }

void setPlatformDoubleClickMs(int32_t ms) { doubleClickMs = ms; }

}  // namespace stand_in::core

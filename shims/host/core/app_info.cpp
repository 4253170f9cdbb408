#include "app_info.h"

#include "core_areas.h"
#include "live.h"
#include "texts_en.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

namespace stand_in::core {

namespace {

std::optional<Msg> answer(const std::string& call, const Args& args) {
  if (call == "main_get_version") return str(QEXA_CORE_VERSION);
  if (call == "main_uri_prefix_sync") return str("qexa://");  // the link scheme the host registers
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
// event "theme" with the mode's text under "dark".
void afterReply(const std::string& call, const Args& args) {
  if (call != "main_change_theme" || !args.contains("dark") || !args["dark"].is_string()) return;
  const std::string event = nlohmann::json{{"name", "theme"}, {"dark", args["dark"]}}.dump();
  std::vector<std::string> others;
  for (const auto& type : globalStreamAppTypes())
    if (type != "main" && std::find(others.begin(), others.end(), type) == others.end()) others.push_back(type);
  for (const auto& type : others) postGlobalEvent(event, type);
}

}  // namespace

const Area kAppInfoArea{.answer = answer, .afterReply = afterReply};

}  // namespace stand_in::core

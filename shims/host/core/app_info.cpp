#include "app_info.h"

#include "core_areas.h"

namespace stand_in::core {

namespace {

std::optional<Msg> answer(const std::string& call, const Args& args) {
  if (call == "main_get_version") return str(QEXA_CORE_VERSION);
  if (call == "main_uri_prefix_sync") return str("qexa://");  // the link scheme the host registers
  if (call == "translate") return str(args["name"].get<std::string>());
  return std::nullopt;
}

}  // namespace

const Area kAppInfoArea{.answer = answer};

}  // namespace stand_in::core

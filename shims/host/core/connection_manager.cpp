#include "connection_manager.h"

#include "core_areas.h"

namespace stand_in::core {

namespace {

// A link the connection manager passed on goes to the main window.
void afterReply(const std::string& call, const Args& args) {
  if (call == "send_url_scheme")
    postGlobalEvent(nlohmann::json{{"name", "on_url_scheme_received"}, {"url", args["url"]}}.dump(), "main");
}

}  // namespace

const Area kConnectionManagerArea{.afterReply = afterReply};

}  // namespace stand_in::core

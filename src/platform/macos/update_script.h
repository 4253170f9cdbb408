// The update transaction script of one update: the template with its
// eleven values inserted, each validated and single-quoted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error.h"

namespace libkelvoran::platform::macos {

struct UpdateScriptParameters {
  std::string daemon_plist, agent_plist, daemon_label, agent_label, app, installed, staging, extracted, daemon_bak,
      agent_bak;
  std::vector<std::uint32_t> gui_uids;  // never empty
};

// The parameters of one update of `app` staged in `staging`.
UpdateScriptParameters update_script_parameters(const std::string& app, const std::string& staging,
                                                std::vector<std::uint32_t> gui_uids);

// Refuses values that could break out of their quotes: the name rule for
// the application, the temporary-folder characters for the paths, and at
// least one uid.
zqp_common::Result<std::string> render_update_script(const UpdateScriptParameters& p);

}  // namespace libkelvoran::platform::macos

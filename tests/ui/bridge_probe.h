// Every bridge call made once with distinct sample arguments (generated from
// the call table by gen_bridge.py probe), beside the journal entry the
// stand-in core must record for it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generated_bridge/kelvoran_impl.h"

namespace bridge_probe {

// nullopt while the call is pending, then the empty text or its error.
using ProbePoll = std::function<std::optional<std::string>()>;

struct ProbeCall {
  std::string_view name;
  std::string_view group;
  std::string_view kind;
  std::string expectedArgs;  // JSON object in wire order
  std::function<ProbePoll(ui::bridge::KelvoranImpl&)> run;
};

std::vector<ProbeCall> probeCalls();

}  // namespace bridge_probe

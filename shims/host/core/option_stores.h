// The stand-in core's option stores: global, local, UI-side local, user
// default, built-in (read only), per-peer and UI-side per-peer, each a map
// from key to text kept in memory, plus the answers of the common keys, the
// proxy, the environment variables and the other configuration calls.
#pragma once

#include <optional>
#include <string>

#include "core_exports.h"
#include "stand_in_core.h"

namespace stand_in::core {

// The answer of an option or configuration call; nullopt for other calls.
// Safe to call from any thread; takes no lock of the core's own.
std::optional<Msg> answerOptionCall(const std::string& call, const Args& args);

void resetOptionStores();

}  // namespace stand_in::core

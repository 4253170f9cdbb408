// The hardware-codec configuration of this process: the cached result of the
// codec check, or one handed over by another process as its JSON text.
#pragma once

#include "ipc/hwcodec_text.h"

#include <functional>
#include <optional>
#include <string_view>

namespace libkelvoran::hwcodec {

// Parses the JSON text of a configuration and caches it; a text that does
// not parse caches an empty configuration. Logs "set hwcodec config".
void set_config(std::string_view text);
// The cached configuration, or nothing while no check has finished.
std::optional<ipc::HwCodecConfig> get_config();
// Starts the check once per process on its own thread, unless option
// "enable-hwcodec" is "N" or a check has already finished.
void start_check_once();

// The check itself. This build has no hardware codec library, so the
// default finds nothing and caches nothing.
using Check = std::function<std::optional<ipc::HwCodecConfig>()>;
void set_check(Check check);  // nullptr: the default

// Tests: forget the cache and the once-flag.
void reset_for_tests();

}  // namespace libkelvoran::hwcodec

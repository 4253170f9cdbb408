// The GStreamer webrtcbin platform with the local addresses its ICE agent
// may gather on (all of them when empty).
#pragma once

#include <string>
#include <vector>

#include "webrtc/platform.h"

namespace zqp_common::webrtc {

Result<std::shared_ptr<Platform>> make_gstreamer_platform(std::vector<std::string> local_addresses);

}  // namespace zqp_common::webrtc

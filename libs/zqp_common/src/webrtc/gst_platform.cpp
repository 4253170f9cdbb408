#include "webrtc/platform.h"

namespace zqp_common::webrtc {

Result<std::shared_ptr<Platform>> make_gstreamer_platform() { return fail("GStreamer WebRTC platform not available"); }

}  // namespace zqp_common::webrtc

// The GStreamer webrtcbin platform with the local addresses its ICE agent
// may gather on (all of them when empty).
#pragma once

#include <string>
#include <vector>

#include "webrtc/platform.h"
#include "webrtc/session.h"

namespace zqp_common::webrtc {

// Unread bytes a data channel holds for its reader, taken from webrtcbin's
// threads: one frame of the largest size a stream reassembles, with its
// fragment headers and room for the start of the next. A peer that sends
// past it while nobody reads has the channel closed.
inline constexpr size_t INBOX_HEADROOM = 16 << 20;
inline constexpr size_t MAX_INBOX_BYTES = MAX_MESSAGE_SIZE + INBOX_HEADROOM;
// Test seam: another bound for channels created afterwards.
void set_inbox_limit_for_testing(size_t bytes);

Result<std::shared_ptr<Platform>> make_gstreamer_platform(std::vector<std::string> local_addresses);

}  // namespace zqp_common::webrtc

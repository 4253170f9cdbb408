#include "webrtc/platform.h"

#include <mutex>

namespace zqp_common::webrtc {

namespace {

// Stands in when the WebRTC stack cannot be loaded: every set-up fails with its error.
class MissingPlatform final : public Platform {
 public:
  explicit MissingPlatform(std::string error) : error_(std::move(error)) {}
  void set_congestion_control(bool) override {}
  Result<std::shared_ptr<PeerConnection>> create_peer_connection(const PeerConfiguration&) override {
    return fail(error_);
  }
  std::shared_ptr<DataChannel> placeholder_channel() override { return nullptr; }

 private:
  std::string error_;
};

struct Current {
  std::mutex mutex;
  std::shared_ptr<Platform> platform;
};

Current& current() {
  static auto* c = new Current;
  return *c;
}

}  // namespace

std::shared_ptr<Platform> platform() {
  auto& c = current();
  std::lock_guard lock(c.mutex);
  // The outcome is kept either way, so a failed build is not tried again unless set_platform
  // installs null, which makes the next call build afresh.
  if (!c.platform) {
    auto made = make_gstreamer_platform();
    c.platform = made ? *made : std::make_shared<MissingPlatform>(made.error().message);
  }
  return c.platform;
}

void set_platform(std::shared_ptr<Platform> platform) {
  auto& c = current();
  std::lock_guard lock(c.mutex);
  c.platform = std::move(platform);
}

}  // namespace zqp_common::webrtc

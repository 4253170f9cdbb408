#include "server/audio_service.h"

#include <mutex>

#include "log.h"

namespace libkelvoran::server::audio_service {

namespace {
struct VoiceInput {
  std::mutex mutex;
  std::optional<std::string> value;
};
VoiceInput& voice_input() {
  static auto* v = new VoiceInput;
  return *v;
}
}  // namespace

std::atomic<bool>& audio_restarting() {
  static auto* f = new std::atomic<bool>(false);
  return *f;
}

void request_restart() {
  zqp_common::log::info("libkelvoran::server::audio_service", "restart the audio service, freezing now...");
  bool expected = false;
  audio_restarting().compare_exchange_strong(expected, true, std::memory_order_release);
}

void set_voice_call_input(std::optional<std::string> input, bool force) {
  {
    auto& v = voice_input();
    std::lock_guard lock(v.mutex);
    if (!force && v.value) return;
    if (v.value == input) return;
    v.value = std::move(input);
  }
  request_restart();
}

std::optional<std::string> get_voice_call_input() {
  auto& v = voice_input();
  std::lock_guard lock(v.mutex);
  return v.value;
}

}  // namespace libkelvoran::server::audio_service

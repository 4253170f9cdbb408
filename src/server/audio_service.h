// The audio service's restart flag and the chosen voice-call input device.
#pragma once

#include <atomic>
#include <optional>
#include <string>

namespace libkelvoran::server::audio_service {

std::atomic<bool>& audio_restarting();
// Without `force` a stored value is kept; an unchanged value changes nothing.
void set_voice_call_input(std::optional<std::string> input, bool force);
std::optional<std::string> get_voice_call_input();
// Logs the restart line and raises `audio_restarting`.
void request_restart();

}  // namespace libkelvoran::server::audio_service

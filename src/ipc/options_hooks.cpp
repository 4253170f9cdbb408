#include "ipc/options_hooks.h"

#include "config/config2.h"
#include "rendezvous_mediator/restart_signals.h"
#include "server/audio_service.h"
#include "tls.h"

namespace libkelvoran::ipc {

using zqp_common::config::Config2;

OptionsSnapshot take_options_snapshot() {
  return OptionsSnapshot{
      Config2::get_option("stop-service"),     Config2::get_rendezvous_servers(),
      Config2::get_option("audio-input"),      Config2::get_option("voice-call-input"),
      Config2::get_option("allow-websocket"),  Config2::get_option("disable-udp"),
      Config2::get_option("allow-insecure-tls-fallback"), Config2::get_option("api-server"),
  };
}

void on_options_changed(OptionsSnapshot before) {
  if (Config2::get_option("allow-insecure-tls-fallback") != before.allow_insecure_tls_fallback) {
    zqp_common::tls::clear_tls_caches();
    rendezvous_mediator::restart();
  } else if (Config2::get_option("stop-service") != before.stop_service ||
             Config2::get_rendezvous_servers() != before.rendezvous_servers ||
             Config2::get_option("allow-websocket") != before.allow_websocket ||
             Config2::get_option("disable-udp") != before.disable_udp ||
             Config2::get_option("api-server") != before.api_server) {
    rendezvous_mediator::restart();
  }
  if (Config2::get_option("audio-input") != before.audio_input) server::audio_service::request_restart();
  if (auto voice = Config2::get_option("voice-call-input"); voice != before.voice_call_input_option) {
    server::audio_service::set_voice_call_input(std::move(voice), true);
  }
}

}  // namespace libkelvoran::ipc

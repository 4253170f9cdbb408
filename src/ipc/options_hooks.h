// Option-change restart hooks: a snapshot of the watched options taken before
// a change, compared afterwards to raise the restart signals.
#pragma once

#include <string>
#include <vector>

namespace libkelvoran::ipc {

struct OptionsSnapshot {
  std::string stop_service;
  std::vector<std::string> rendezvous_servers;
  std::string audio_input;
  std::string voice_call_input_option;
  std::string allow_websocket;
  std::string disable_udp;
  std::string allow_insecure_tls_fallback;
  std::string api_server;
};

OptionsSnapshot take_options_snapshot();
void on_options_changed(OptionsSnapshot before);

}  // namespace libkelvoran::ipc

// A connection-manager client's record as the core sends it, in JSON: every
// field the record has, in the core's order; a test changes what it needs
// after. Json is nlohmann::json or nlohmann::ordered_json.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace cm_test {

template <class Json = nlohmann::json>
Json clientJson(int id, const std::string& peer, bool authorized, const std::string& name, bool fileTransfer = false) {
  return Json{{"id", id},
              {"authorized", authorized},
              {"is_file_transfer", fileTransfer},
              {"is_view_camera", false},
              {"is_terminal", false},
              {"port_forward", ""},
              {"name", name},
              {"avatar", ""},
              {"peer_id", peer},
              {"keyboard", true},
              {"clipboard", true},
              {"audio", false},
              {"file", true},
              {"restart", false},
              {"recording", false},
              {"block_input", false},
              {"privacy_mode", false},
              {"disconnected", false},
              {"from_switch", false},
              {"in_voice_call", false},
              {"incoming_voice_call", false}};
}

// A client named "user" and its id.
template <class Json = nlohmann::json>
Json clientJson(int id, const std::string& peer, bool authorized = false) {
  return clientJson<Json>(id, peer, authorized, "user" + std::to_string(id));
}

}  // namespace cm_test

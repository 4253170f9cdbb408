// The ICE (STUN and TURN) servers a peer connection uses, read from the
// option "ice-servers" with the built-in STUN entry in front when the option
// names no STUN server.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zqp_common::webrtc {

struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
  bool operator==(const IceServer&) const = default;
};

// The built-in entry: four public "stun:" URLs with ports 3478, 19302, 3478,
// 443. The ICE set-up and the public-IPv6 probe both take it from here.
IceServer DEFAULT_STUN_SERVERS();
// Test seam: replaces the built-in entry for the process, for the ICE set-up
// and the IPv6 probe alike (tests must not reach public servers).
void set_default_stun_servers(IceServer entry);

// Never fails; unusable items are skipped (some with a warning).
std::vector<IceServer> parse_ice_servers(std::string_view option);

}  // namespace zqp_common::webrtc

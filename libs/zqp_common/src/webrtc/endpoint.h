// The texts around a WebRTC session: the "webrtc://" endpoint that carries a
// local offer or answer to the peer, the SDP fingerprint that keys a session,
// and the JSON text of one local ICE candidate.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "io_error.h"

namespace zqp_common::webrtc {

inline constexpr std::string_view ENDPOINT_PREFIX = "webrtc://";

enum class SdpType { Unspecified, Offer, Pranswer, Answer, Rollback };

// "Unspecified", "offer", "pranswer", "answer", "rollback".
std::string_view sdp_type_name(SdpType type);

struct SessionDescription {
  SdpType type = SdpType::Unspecified;
  std::string sdp;
  bool operator==(const SessionDescription&) const = default;
};

// Drops the candidate lines and ends every other line with CR LF.
std::string filter_sdp(std::string_view sdp);

// "webrtc://" + Base64 of {"ice_policy":"all","sdp":...,"type":...}; the
// policy member is left out for relay-only sessions.
Result<std::string> session_to_endpoint(const SessionDescription& session, bool relay_only);

// The JSON text inside an endpoint; empty for "webrtc://" alone.
IoResult<std::string> decode_endpoint(std::string_view endpoint);

// A session description in its JSON form: "type" and "sdp", other members ignored.
Result<SessionDescription> parse_session_json(std::string_view json);

// decode_endpoint followed by parse_session_json.
IoResult<SessionDescription> endpoint_to_session(std::string_view endpoint);

// One parsed SDP attribute line "a=name[:value]".
struct SdpAttribute {
  std::string name;
  std::optional<std::string> value;
};

// The value of the first "fingerprint" attribute at session level, else in
// the first "application" media section that has one.
Result<std::string> sdp_fingerprint(std::string_view sdp);

// The first "ice-ufrag" value of the SDP, empty when there is none.
std::string sdp_ice_ufrag(std::string_view sdp);

// {"candidate":"candidate:...","sdpMid":"","sdpMLineIndex":0,"usernameFragment":null}
// from the candidate's SDP attribute value (with or without "candidate:").
Result<std::string> candidate_json(std::string_view attribute);

// A candidate of the other side as its JSON text carries it.
struct RemoteCandidate {
  std::string candidate;     // "candidate:..." as given
  unsigned mline_index = 0;  // "sdpMLineIndex" when it is a number that fits, else 0
  bool operator==(const RemoteCandidate&) const = default;
};
// An object with a string member "candidate" (without NUL bytes); other
// members are ignored.
Result<RemoteCandidate> parse_candidate_json(std::string_view json);

}  // namespace zqp_common::webrtc

// The endpoint chain on arbitrary input: prefix, strict Base64, UTF-8, JSON,
// SDP and its fingerprint. Whatever decodes must re-encode to the same text,
// and a description that is read must write an endpoint that reads back to
// its filtered form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base64.h"
#include "webrtc/endpoint.h"
#include "webrtc/ice_servers.h"

using namespace zqp_common::webrtc;

namespace {
[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  auto json = decode_endpoint(input);
  if (json) {
    if (zqp_common::base64::encode({reinterpret_cast<const uint8_t*>(json->data()), json->size()}) !=
        input.substr(ENDPOINT_PREFIX.size()))
      broken("Base64 is not canonical");
    if (auto session = parse_session_json(*json)) {
      (void)sdp_fingerprint(session->sdp);
      (void)sdp_ice_ufrag(session->sdp);
      auto endpoint = session_to_endpoint(*session, false);
      if (endpoint) {
        auto back = endpoint_to_session(*endpoint);
        if (!back || back->type != session->type || back->sdp != filter_sdp(session->sdp))
          broken("endpoint does not read back");
        if (filter_sdp(back->sdp) != back->sdp) broken("filtering is not idempotent");
      }
    }
  }
  // The raw input as SDP and as an option text too.
  (void)sdp_fingerprint(input);
  (void)candidate_json(input);
  set_default_stun_servers({{"stun:127.0.0.1:3478"}, {}, {}});
  (void)parse_ice_servers(input);
  return 0;
}

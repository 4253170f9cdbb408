#include "webrtc/endpoint.h"

#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base64.h"
#include "text.h"

namespace zqp_common::webrtc {

std::string_view sdp_type_name(SdpType type) {
  switch (type) {
    case SdpType::Unspecified: return "Unspecified";
    case SdpType::Offer: return "offer";
    case SdpType::Pranswer: return "pranswer";
    case SdpType::Answer: return "answer";
    case SdpType::Rollback: return "rollback";
  }
  return "Unspecified";
}

namespace {

// Lines split at LF, a CR before the LF dropped with it; a final line break
// makes no extra empty line.
std::vector<std::string_view> sdp_lines(std::string_view sdp) {
  std::vector<std::string_view> lines;
  while (!sdp.empty()) {
    const size_t lf = sdp.find('\n');
    std::string_view line = sdp.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    sdp.remove_prefix(lf + 1);
  }
  return lines;
}

struct SdpMedia {
  std::string type;
  std::vector<SdpAttribute> attributes;
};

struct ParsedSdp {
  std::vector<SdpAttribute> attributes;
  std::vector<SdpMedia> media;
};

// Every line must be "<letter>=..."; that is all the structure the session
// key needs.
Result<ParsedSdp> parse_sdp(std::string_view sdp) {
  ParsedSdp parsed;
  size_t number = 0;
  for (std::string_view line : sdp_lines(sdp)) {
    ++number;
    if (line.empty()) continue;
    if (line.size() < 2 || line[1] != '=' || !((line[0] >= 'a' && line[0] <= 'z') || (line[0] >= 'A' && line[0] <= 'Z')))
      return fail(fmt::format("SDP parse error: invalid line {}", number));
    const std::string_view body = line.substr(2);
    if (line[0] == 'm') {
      parsed.media.push_back({std::string(body.substr(0, body.find(' '))), {}});
    } else if (line[0] == 'a') {
      SdpAttribute attribute;
      const size_t colon = body.find(':');
      attribute.name = std::string(body.substr(0, colon));
      if (colon != std::string_view::npos) attribute.value = std::string(body.substr(colon + 1));
      auto& into = parsed.media.empty() ? parsed.attributes : parsed.media.back().attributes;
      into.push_back(std::move(attribute));
    }
  }
  if (number == 0) return fail("SDP parse error: empty description");
  return parsed;
}

}  // namespace

std::string filter_sdp(std::string_view sdp) {
  std::string out;
  out.reserve(sdp.size() + 64);
  for (std::string_view line : sdp_lines(sdp)) {
    if (line.starts_with("a=candidate:") || line.starts_with("a=end-of-candidates")) continue;
    out += line;
    out += "\r\n";
  }
  return out;
}

Result<std::string> session_to_endpoint(const SessionDescription& session, bool relay_only) {
  // std::map order: "ice_policy", "sdp", "type".
  nlohmann::json object = nlohmann::json::object();
  if (!relay_only) object["ice_policy"] = "all";
  object["sdp"] = filter_sdp(session.sdp);
  object["type"] = std::string(sdp_type_name(session.type));
  std::string json;
  try {
    json = object.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  return std::string(ENDPOINT_PREFIX) + base64::encode(json);
}

IoResult<std::string> decode_endpoint(std::string_view endpoint) {
  if (endpoint.size() <= 8 || !endpoint.starts_with(ENDPOINT_PREFIX))
    return io_fail(IoErrorKind::InvalidInput, "Invalid WebRTC endpoint format");
  const auto decoded = base64::decode(endpoint.substr(ENDPOINT_PREFIX.size()));
  if (!decoded) return io_fail(IoErrorKind::InvalidInput, "Failed to decode Base64 SDP");
  std::string text(decoded->begin(), decoded->end());
  if (!text::is_valid_utf8(text))
    return io_fail(IoErrorKind::InvalidInput, "Failed to convert decoded bytes to UTF-8");
  return text;
}

Result<SessionDescription> parse_session_json(std::string_view json) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  if (!value.is_object()) return fail("session description is not a JSON object");
  const auto type = value.find("type");
  const auto sdp = value.find("sdp");
  if (type == value.end() || !type->is_string()) return fail("session description has no text member \"type\"");
  if (sdp == value.end() || !sdp->is_string()) return fail("session description has no text member \"sdp\"");
  SessionDescription out;
  const auto& name = type->get_ref<const std::string&>();
  if (name == "offer") out.type = SdpType::Offer;
  else if (name == "pranswer") out.type = SdpType::Pranswer;
  else if (name == "answer") out.type = SdpType::Answer;
  else if (name == "rollback") out.type = SdpType::Rollback;
  else if (name == "Unspecified") out.type = SdpType::Unspecified;
  else return fail(fmt::format("unknown session description type {}", text::quoted(name)));
  out.sdp = sdp->get<std::string>();
  return out;
}

IoResult<SessionDescription> endpoint_to_session(std::string_view endpoint) {
  auto json = decode_endpoint(endpoint);
  if (!json) return std::unexpected(json.error());
  auto session = parse_session_json(*json);
  if (!session) return io_fail(IoErrorKind::InvalidInput, session.error().message);
  return std::move(*session);
}

Result<std::string> sdp_fingerprint(std::string_view sdp) {
  auto parsed = parse_sdp(sdp);
  if (!parsed) return std::unexpected(parsed.error());
  for (const auto& attribute : parsed->attributes) {
    if (attribute.name != "fingerprint") continue;
    if (attribute.value) return *attribute.value;
    break;
  }
  for (const auto& media : parsed->media) {
    if (media.type != "application") continue;
    for (const auto& attribute : media.attributes) {
      if (attribute.name != "fingerprint") continue;
      if (attribute.value) return *attribute.value;
      break;
    }
  }
  return fail("SDP fingerprint attribute not found");
}

std::string sdp_ice_ufrag(std::string_view sdp) {
  for (std::string_view line : sdp_lines(sdp))
    if (line.starts_with("a=ice-ufrag:")) return std::string(line.substr(12));
  return {};
}

Result<std::string> candidate_json(std::string_view attribute) {
  if (attribute.starts_with("a=")) attribute.remove_prefix(2);
  if (attribute.starts_with("candidate:")) attribute.remove_prefix(10);
  nlohmann::ordered_json object;
  object["candidate"] = "candidate:" + std::string(attribute);
  object["sdpMid"] = "";
  object["sdpMLineIndex"] = 0;
  object["usernameFragment"] = nullptr;
  try {
    return object.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

Result<RemoteCandidate> parse_candidate_json(std::string_view json) {
  const auto value = nlohmann::json::parse(json, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return fail("ICE candidate is not a JSON object");
  const auto candidate = value.find("candidate");
  if (candidate == value.end() || !candidate->is_string()) return fail("ICE candidate has no \"candidate\" text");
  RemoteCandidate out;
  out.candidate = candidate->get<std::string>();
  if (out.candidate.find('\0') != std::string::npos) return fail("ICE candidate text holds a NUL byte");
  const auto mline = value.find("sdpMLineIndex");
  if (mline != value.end() && mline->is_number_unsigned() &&
      mline->get<std::uint64_t>() <= std::numeric_limits<unsigned>::max())
    out.mline_index = static_cast<unsigned>(mline->get<std::uint64_t>());
  return out;
}

}  // namespace zqp_common::webrtc

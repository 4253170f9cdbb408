#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base64.h"
#include "webrtc/endpoint.h"

namespace webrtc = zqp_common::webrtc;
using zqp_common::IoErrorKind;

namespace {

std::string json_of(std::string_view endpoint) { return *webrtc::decode_endpoint(endpoint); }

std::string endpoint_of(std::string_view json) {
  return "webrtc://" + zqp_common::base64::encode({reinterpret_cast<const uint8_t*>(json.data()), json.size()});
}

TEST(WebRtcEndpoint, FilterDropsCandidatesAndEndsLinesWithCrLf) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"v=0\na=candidate:1 1 UDP 1 127.0.0.1 5000 typ host\na=end-of-candidates\ns=-\n", "v=0\r\ns=-\r\n"},
      {"v=0\r\n\r\ns=-", "v=0\r\n\r\ns=-\r\n"},
      {"a=candidatex\r\n", "a=candidatex\r\n"},
      {"", ""},
      {"\n", "\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(webrtc::filter_sdp(c.in), c.out) << c.in;
}

TEST(WebRtcEndpoint, WritesSortedCompactJsonAndReadsItBack) {
  const webrtc::SessionDescription offer{webrtc::SdpType::Offer, "v=0\na=candidate:x\nm=application 9\n"};
  auto all = webrtc::session_to_endpoint(offer, false);
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->starts_with("webrtc://"));
  EXPECT_EQ(json_of(*all), R"({"ice_policy":"all","sdp":"v=0\r\nm=application 9\r\n","type":"offer"})");
  auto relay = webrtc::session_to_endpoint(offer, true);
  EXPECT_EQ(json_of(*relay), R"({"sdp":"v=0\r\nm=application 9\r\n","type":"offer"})");

  auto back = webrtc::endpoint_to_session(*all);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (webrtc::SessionDescription{webrtc::SdpType::Offer, "v=0\r\nm=application 9\r\n"}));
  auto answer = webrtc::endpoint_to_session(*webrtc::session_to_endpoint({webrtc::SdpType::Answer, "v=0"}, false));
  EXPECT_EQ(answer->type, webrtc::SdpType::Answer);
  // Other members and another order read the same.
  auto reordered = webrtc::endpoint_to_session(endpoint_of(R"({"type":"offer","x":1,"sdp":"v=0\r\n"})"));
  EXPECT_EQ(*reordered, (webrtc::SessionDescription{webrtc::SdpType::Offer, "v=0\r\n"}));
}

TEST(WebRtcEndpoint, SdpThatIsNotUtf8IsAWriterError) {
  EXPECT_FALSE(webrtc::session_to_endpoint({webrtc::SdpType::Offer, "v=0\n\xff\n"}, false));
}

TEST(WebRtcEndpoint, DecodeErrors) {
  struct Case {
    std::string in;
    std::string error;  // empty: decodes
  } cases[] = {
      {"webrtc:/e30=", "Invalid WebRTC endpoint format"},
      {"WEBRTC://e30=", "Invalid WebRTC endpoint format"},
      {"webrtc:/", "Invalid WebRTC endpoint format"},
      {"", "Invalid WebRTC endpoint format"},
      {"tcp://host:1", "Invalid WebRTC endpoint format"},
      {"webrtc://e30", "Failed to decode Base64 SDP"},       // padding missing
      {"webrtc://e30==", "Failed to decode Base64 SDP"},     // too much padding
      {"webrtc://e31=", "Failed to decode Base64 SDP"},      // non-zero unused bits
      {"webrtc://e3 0=", "Failed to decode Base64 SDP"},     // whitespace
      {"webrtc://e30=\n", "Failed to decode Base64 SDP"},
      {"webrtc://_-8=", "Failed to decode Base64 SDP"},      // URL-safe alphabet
      {"webrtc://e30\xe9", "Failed to decode Base64 SDP"},    // a byte above 0x7F
      {"webrtc:///w==", "Failed to convert decoded bytes to UTF-8"},
      {"webrtc://", ""},
      {"webrtc://e30=", ""},
  };
  for (const auto& c : cases) {
    auto r = webrtc::decode_endpoint(c.in);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message, c.error) << c.in;
      EXPECT_EQ(r.error().kind, IoErrorKind::InvalidInput);
    }
  }
  EXPECT_EQ(*webrtc::decode_endpoint("webrtc://"), "");
  EXPECT_FALSE(webrtc::endpoint_to_session(endpoint_of("[1]")));
  EXPECT_FALSE(webrtc::endpoint_to_session(endpoint_of(R"({"type":"offer"})")));
  EXPECT_FALSE(webrtc::endpoint_to_session(endpoint_of(R"({"type":"bogus","sdp":""})")));
}

TEST(WebRtcEndpoint, FingerprintFromSessionLevelOrApplicationMedia) {
  struct Case {
    std::string sdp;
    std::string key;  // empty: not found
  } cases[] = {
      {"v=0\r\na=fingerprint:sha-256 AA:BB\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
       "a=fingerprint:sha-256 CC\r\n",
       "sha-256 AA:BB"},
      {"v=0\nm=audio 9 RTP\na=fingerprint:sha-256 11\nm=application 9 x\na=fingerprint:sha-256 22\n", "sha-256 22"},
      // A session-level attribute without a value stops the session-level walk.
      {"v=0\na=fingerprint\na=fingerprint:sha-256 11\nm=application 9\na=fingerprint:sha-256 33\n", "sha-256 33"},
      // ... and inside a media section it ends that section's walk.
      {"v=0\nm=application 9\na=fingerprint\na=fingerprint:x 1\nm=application 10\na=fingerprint:x 2\n", "x 2"},
      {"v=0\nm=audio 9\na=fingerprint:sha-256 11\n", ""},
      {"v=0\n", ""},
  };
  for (const auto& c : cases) {
    auto key = webrtc::sdp_fingerprint(c.sdp);
    if (c.key.empty()) {
      ASSERT_FALSE(key) << c.sdp;
      EXPECT_EQ(key.error().message, "SDP fingerprint attribute not found");
    } else {
      ASSERT_TRUE(key) << c.sdp;
      EXPECT_EQ(*key, c.key);
    }
  }
  auto bad = webrtc::sdp_fingerprint("v=0\nnot a line\n");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message, "SDP fingerprint attribute not found");
}

TEST(WebRtcEndpoint, CandidateTextHasFourMembersInOrder) {
  EXPECT_EQ(*webrtc::candidate_json("candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host"),
            R"({"candidate":"candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host","sdpMid":"",)"
            R"("sdpMLineIndex":0,"usernameFragment":null})");
  EXPECT_EQ(nlohmann::json::parse(*webrtc::candidate_json("2 1 TCP 1 ::1 9 typ host"))["candidate"],
            "candidate:2 1 TCP 1 ::1 9 typ host");
}

TEST(CandidateJson, ReadsTheOtherSidesCandidates) {
  using webrtc::RemoteCandidate;
  const struct {
    std::string json;
    std::optional<RemoteCandidate> want;
  } cases[] = {
      {R"({"candidate":"candidate:1 1 UDP 1 127.0.0.1 5000 typ host","sdpMid":"","sdpMLineIndex":0})",
       RemoteCandidate{"candidate:1 1 UDP 1 127.0.0.1 5000 typ host", 0}},
      {R"({"sdpMLineIndex":2,"candidate":"candidate:x"})", RemoteCandidate{"candidate:x", 2}},
      {R"({"candidate":"c","sdpMLineIndex":-1})", RemoteCandidate{"c", 0}},
      {R"({"candidate":"c","sdpMLineIndex":4294967296})", RemoteCandidate{"c", 0}},
      {R"({"candidate":"c\u0000d"})", std::nullopt},
      {R"({"candidate":7})", std::nullopt},
      {R"(["candidate"])", std::nullopt},
      {R"({"candidate":"c")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = webrtc::parse_candidate_json(c.json);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.json;
    if (got) { EXPECT_EQ(*got, *c.want) << c.json; }
  }
}

}  // namespace

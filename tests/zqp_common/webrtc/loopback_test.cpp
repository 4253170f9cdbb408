// Two real peers of this process on 127.0.0.1: endpoints and candidates are
// exchanged in memory, the data channel runs over ICE, DTLS and SCTP.
#include <chrono>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/capture_log.h"
#include "support/run_coroutine.h"
#include "support/temp_dir.h"
#include "webrtc/gst_platform.h"
#include "webrtc/session.h"

// GLib and GStreamer keep per-process allocations (type system, registry,
// thread buffers) to the end on purpose.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgstreamer-1.0.so\n";
}

namespace webrtc = zqp_common::webrtc;
namespace asio = boost::asio;
using zqp_common::Bytes;

namespace {

using qexa_test::run;

std::string candidate_address(const std::string& json) {
  std::istringstream in(nlohmann::json::parse(json)["candidate"].get<std::string>());
  std::string field;
  for (int i = 0; i < 5 && in >> field; ++i) {}
  return field;
}

// Forwards one side's candidates to the other until its gathering ends.
std::thread forward(webrtc::WebRtcStream from, webrtc::WebRtcStream to, std::vector<std::string>& addresses) {
  return std::thread([from, to, &addresses] {
    while (auto candidate = run(from.local_candidates->next())) {
      addresses.push_back(candidate_address(*candidate));
      auto added = run(webrtc::add_remote_candidate(to, *candidate));
      EXPECT_TRUE(added) << added.error().message;
    }
  });
}

Bytes pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed + i / 977);
  return Bytes(std::move(bytes));
}

TEST(WebRtcLoopback, TenMegabytesEachWayThenCleanClose) {
  qexa_test::TempHome home;
  webrtc::set_default_stun_servers({{"stun:127.0.0.1:3478"}, {}, {}});
  auto stack = webrtc::make_gstreamer_platform({"127.0.0.1"});
  if (!stack) GTEST_SKIP() << "GStreamer WebRTC is not usable here: " << stack.error().message;
  webrtc::set_platform(*stack);

  auto offer = run(webrtc::connect_stream("", 0, false));
  ASSERT_TRUE(offer) << offer.error().message;
  auto answer = run(webrtc::connect_stream(*offer->local_endpoint, 0, false));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(offer->key, answer->key);
  auto applied = run(webrtc::apply_remote_answer(*offer, *answer->local_endpoint));
  ASSERT_TRUE(applied) << applied.error().message;

  std::vector<std::string> offer_addresses, answer_addresses;
  auto a = forward(*offer, *answer, offer_addresses);
  auto b = forward(*answer, *offer, answer_addresses);

  constexpr size_t FRAME = 1'000'003;  // crosses fragment boundaries unevenly
  constexpr int FRAMES = 10;
  auto sender = [](webrtc::WebRtcStream stream, uint8_t seed) {
    return std::thread([stream, seed]() mutable {
      for (int i = 0; i < FRAMES; ++i) {
        auto sent = run(stream.send_frame(pattern(FRAME, static_cast<uint8_t>(seed + i))));
        ASSERT_TRUE(sent) << sent.error().message;
      }
    });
  };
  auto receiver = [](webrtc::WebRtcStream stream, uint8_t seed) {
    return std::thread([stream, seed]() mutable {
      for (int i = 0; i < FRAMES; ++i) {
        auto frame = run(stream.next_frame());
        ASSERT_TRUE(frame && *frame) << (frame ? frame->error().message : "ended");
        ASSERT_TRUE((*frame)->view() == pattern(FRAME, static_cast<uint8_t>(seed + i)).view()) << "frame " << i;
      }
    });
  };
  std::vector<std::thread> traffic;
  traffic.push_back(sender(*offer, 1));
  traffic.push_back(sender(*answer, 101));
  traffic.push_back(receiver(*answer, 1));
  traffic.push_back(receiver(*offer, 101));
  for (auto& t : traffic) t.join();
  EXPECT_EQ(offer->bytes_sent->load(), answer->bytes_received->load());
  EXPECT_EQ(answer->bytes_sent->load(), offer->bytes_received->load());

  a.join();
  b.join();
  ASSERT_FALSE(offer_addresses.empty());
  ASSERT_FALSE(answer_addresses.empty());
  for (const auto& address : offer_addresses) EXPECT_EQ(address, "127.0.0.1");
  for (const auto& address : answer_addresses) EXPECT_EQ(address, "127.0.0.1");

  // Dropping the handed-over streams closes both sessions and empties the registry.
  auto status = answer->status;
  *offer = {};
  *answer = {};
  for (int i = 0; i < 1000 && !webrtc::registered_sessions().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(webrtc::registered_sessions().empty());
  EXPECT_EQ(status->get(), webrtc::SessionStatus(webrtc::Closed{"closed"}));
}

// A peer that sends while nobody reads overruns the inbox: the channel is
// closed with a logged error, and the reader gets every frame held before
// the overrun, then the error. Nothing is dropped silently.
TEST(WebRtcLoopback, PeerOverrunningTheInboxHasTheChannelClosed) {
  qexa_test::TempHome home;
  webrtc::set_default_stun_servers({{"stun:127.0.0.1:3478"}, {}, {}});
  auto stack = webrtc::make_gstreamer_platform({"127.0.0.1"});
  if (!stack) GTEST_SKIP() << "GStreamer WebRTC is not usable here: " << stack.error().message;
  webrtc::set_platform(*stack);
  constexpr size_t LIMIT = 200'000;
  webrtc::set_inbox_limit_for_testing(LIMIT);

  auto offer = run(webrtc::connect_stream("", 0, false));
  ASSERT_TRUE(offer) << offer.error().message;
  auto answer = run(webrtc::connect_stream(*offer->local_endpoint, 0, false));
  ASSERT_TRUE(answer) << answer.error().message;
  ASSERT_TRUE(run(webrtc::apply_remote_answer(*offer, *answer->local_endpoint)));
  std::vector<std::string> offer_addresses, answer_addresses;
  auto a = forward(*offer, *answer, offer_addresses);
  auto b = forward(*answer, *offer, answer_addresses);

  qexa_test::CaptureLog log;
  constexpr size_t FRAME = 50'000;  // one fragment each: four overrun the limit
  std::thread sender([stream = *offer]() mutable {
    for (int i = 0; i < 10; ++i)
      if (!run(stream.send_frame(pattern(FRAME, static_cast<uint8_t>(i))))) return;
  });
  const std::string logged = fmt::format("exceeds the limit of {} bytes", LIMIT);
  bool closed = false;
  for (int i = 0; i < 1000 && !closed; ++i) {
    closed = log.contains(logged);
    if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sender.join();
  EXPECT_TRUE(closed);
  std::vector<std::string> read;
  for (int i = 0; i < 4; ++i) {
    auto frame = run(answer->next_frame());
    if (!frame) read.push_back("end");
    else if (!*frame) read.push_back(frame->error().message);
    else read.push_back((*frame)->view() == pattern(FRAME, static_cast<uint8_t>(i)).view() ? "frame" : "wrong frame");
    if (read.back() != "frame") break;
  }
  EXPECT_EQ(read, (std::vector<std::string>{"frame", "frame", "frame",
                                            fmt::format("data channel read error: the peer sent more than {} unread bytes",
                                                        LIMIT)}));
  *offer = {};
  *answer = {};
  a.join();
  b.join();
  for (int i = 0; i < 1000 && !webrtc::registered_sessions().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(webrtc::registered_sessions().empty());
}

}  // namespace

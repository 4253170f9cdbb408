// `Stream` over WebRTC on the scripted platform: the connect entry's WebRTC
// route, frames and timed reads through the stream, and key installation.
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "socket_client.h"
#include "stream.h"
#include "support/run_coroutine.h"
#include "support/temp_dir.h"
#include "webrtc/fake_platform.h"
#include "webrtc/session.h"

namespace webrtc = zqp_common::webrtc;
namespace asio = boost::asio;
using webrtc::FakeDataChannel;
using zqp_common::Bytes;
using zqp_common::stream::ReadResult;
using zqp_common::stream::Stream;

namespace {

using qexa_test::run;

std::string describe(const ReadResult& r) {
  if (!r) return "nothing";
  if (!*r) return "error: " + r->error().message;
  return "frame " + std::string((*r)->view());
}

Bytes pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed);
  return Bytes(std::move(bytes));
}

class WebRtcStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    webrtc::set_default_stun_servers({{"stun:127.0.0.1:3478"}, {}, {}});
    webrtc::set_platform(fake);
    webrtc::clear_registry_for_testing();
  }
  void TearDown() override { webrtc::clear_registry_for_testing(); }

  static zqp_common::Result<Stream> connect(std::string target) {
    return run(zqp_common::socket_client::connect_tcp(std::move(target), 0));
  }

  // An offering and an answering stream whose channels are linked and open.
  std::pair<Stream, Stream> open_pair() {
    auto offer = connect("webrtc://");
    auto answer = connect(*offer.value().webrtc_transport()->local_endpoint);
    auto offer_peer = fake->peers()[fake->peers().size() - 2];
    auto answer_peer = fake->peers().back();
    auto remote = std::make_shared<FakeDataChannel>("bootstrap", webrtc::DataChannelOptions{});
    FakeDataChannel::link(offer_peer->local_channel(), remote);
    answer_peer->emit_data_channel(remote);
    offer_peer->local_channel()->open();
    remote->open();
    return {std::move(offer.value()), std::move(answer.value())};
  }

  qexa_test::TempHome home;
  std::shared_ptr<webrtc::FakePlatform> fake = std::make_shared<webrtc::FakePlatform>();
};

TEST_F(WebRtcStreamTest, ConnectEntryTakesTheWebRtcRoute) {
  const struct {
    std::string target;
    std::string want;
  } cases[] = {
      {"webrtc://", "webrtc, no local address"},
      {"webrtc://abc", "Failed to decode Base64 SDP"},
  };
  for (const auto& c : cases) {
    auto s = connect(c.target);
    std::string got;
    if (!s) got = s.error().message;
    else got = fmt::format("{}, {}", s->webrtc_transport() ? "webrtc" : "other",
                           s->local_address() ? "a local address" : "no local address");
    EXPECT_EQ(got, c.want) << c.target;
  }
  EXPECT_EQ(fake->peers().size(), 1u);
}

TEST_F(WebRtcStreamTest, FramesAndTimedReadsThroughTheStream) {
  auto [offer, answer] = open_pair();
  const auto got = run([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    out.push_back(describe(co_await answer.next_timeout(0)));
    out.push_back(describe(co_await answer.next_timeout(20)));
    auto sent = co_await offer.send_bytes(Bytes::copy_from(std::string_view("hello")));
    out.push_back(sent ? "sent" : sent.error().message);
    out.push_back(describe(co_await answer.next_timeout(0)));
    co_await answer.send_bytes(Bytes::copy_from(std::string_view("back")));
    out.push_back(describe(co_await offer.next()));
    co_return out;
  }());
  EXPECT_EQ(got, (std::vector<std::string>{"nothing", "nothing", "sent", "frame hello", "frame back"}));
}

// Another thread sends frames of three fragments while the reader gives up
// again and again with limits of 0 to 2 ms: every frame still arrives
// whole and in order.
TEST_F(WebRtcStreamTest, TimedReadsLoseNoFragment) {
  auto [offer, answer] = open_pair();
  constexpr int FRAMES = 300;
  constexpr size_t SIZE = 2 * webrtc::FRAGMENT_PAYLOAD + 1;
  webrtc::WebRtcStream sender_side = *offer.webrtc_transport();
  std::thread sender([sender_side]() mutable {
    for (int i = 0; i < FRAMES; ++i) {
      // Uneven pauses let fragments land on both sides of the reader's limits.
      std::this_thread::sleep_for(std::chrono::microseconds(i % 7 * 150));
      auto sent = run(sender_side.send_frame(pattern(SIZE, static_cast<uint8_t>(i))));
      ASSERT_TRUE(sent) << sent.error().message;
    }
  });
  const auto problems = run([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    for (int i = 0; i < FRAMES; ++i) {
      ReadResult r;
      for (int tries = 0; tries < 50 && !r; ++tries) r = co_await answer.next_timeout(tries % 3);
      if (!r) r = co_await answer.next_timeout(10'000);
      const auto want = pattern(SIZE, static_cast<uint8_t>(i));
      if (!r || !*r || (*r)->view() != want.view()) out.push_back(fmt::format("frame {}: {}", i, r && *r ? "changed" : describe(r)));
    }
    co_return out;
  }());
  sender.join();
  EXPECT_EQ(problems, std::vector<std::string>{});
}

// Frames stay unsealed on WebRTC: version 0 only marks the key, version 1
// and unknown versions are refused.
TEST_F(WebRtcStreamTest, KeyInstallMarksTheKeyOrRefuses) {
  auto [offer, answer] = open_pair();
  const auto* rtc = offer.webrtc_transport();
  const struct {
    std::uint32_t version;
    std::string want;
    bool marked;
  } cases[] = {
      {1, "key exchange version 1 does not apply to WebRTC", false},
      {5, "unsupported key exchange version 5", false},
      {0, "installed", true},
  };
  zqp_common::tcp::Key secret{};
  secret.fill(3);
  for (const auto& c : cases) {
    zqp_common::tcp::KeyExchangeTranscript transcript;
    transcript.second_number = c.version;
    auto r = offer.install_key(secret, true, transcript);
    EXPECT_EQ(r ? "installed" : r.error().message, c.want);
    EXPECT_EQ(rtc->key_installed->load(), c.marked) << c.version;
  }
  const auto got = run([&]() -> asio::awaitable<std::string> {
    co_await offer.send_bytes(Bytes::copy_from(std::string_view("plain")));
    co_return describe(co_await answer.next());
  }());
  EXPECT_EQ(got, "frame plain");
}

}  // namespace

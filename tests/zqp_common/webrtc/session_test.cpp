#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pthread.h>

#include "config/config2.h"
#include "support/capture_log.h"
#include "support/run_coroutine.h"
#include "support/temp_dir.h"
#include "timeout.h"
#include "webrtc/fake_platform.h"
#include "webrtc/runtime.h"
#include "webrtc/session.h"

namespace webrtc = zqp_common::webrtc;
namespace asio = boost::asio;
using webrtc::FakeDataChannel;
using webrtc::FakePeerConnection;
using webrtc::PeerConnectionState;
using webrtc::WebRtcStream;
using zqp_common::Bytes;
using zqp_common::IoErrorKind;

namespace {

using qexa_test::run;

// Waits (without asserting on time) until the background work shows.
template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

class WebRtcSession : public ::testing::Test {
 protected:
  void SetUp() override {
    webrtc::set_default_stun_servers({{"stun:127.0.0.1:3478"}, {}, {}});
    webrtc::set_platform(fake);
    webrtc::clear_registry_for_testing();
  }
  void TearDown() override { webrtc::clear_registry_for_testing(); }

  WebRtcStream connect(std::string endpoint = "", uint64_t timeout_ms = 0) {
    auto stream = run(webrtc::connect_stream(std::move(endpoint), timeout_ms, false));
    EXPECT_TRUE(stream) << stream.error().message;
    return *stream;
  }

  // An offering and an answering stream whose channels are linked and open.
  std::pair<WebRtcStream, WebRtcStream> open_pair(uint64_t timeout_ms = 0) {
    auto offer = connect("", timeout_ms);
    auto answer = connect(*offer.local_endpoint, timeout_ms);
    auto offer_peer = fake->peers()[fake->peers().size() - 2];
    auto answer_peer = fake->peers().back();
    auto remote = std::make_shared<FakeDataChannel>("bootstrap", webrtc::DataChannelOptions{});
    FakeDataChannel::link(offer_peer->local_channel(), remote);
    answer_peer->emit_data_channel(remote);
    offer_peer->local_channel()->open();
    remote->open();
    return {offer, answer};
  }

  qexa_test::TempHome home;
  std::shared_ptr<webrtc::FakePlatform> fake = std::make_shared<webrtc::FakePlatform>();
};

void config_option(const std::string& key, const std::string& value) {
  zqp_common::config::Config2::set_option(key, value);
}

Bytes frame_of(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return Bytes(std::move(bytes));
}

TEST_F(WebRtcSession, FramesTravelAsFragmentsAndReassemble) {
  struct Case {
    size_t size;
    std::vector<std::pair<uint8_t, size_t>> fragments;  // header, payload size
  } cases[] = {
      {0, {{0, 0}}},
      {1, {{0, 1}}},
      {60'000, {{0, 60'000}}},
      {60'001, {{1, 60'000}, {0, 1}}},
      {150'000, {{1, 60'000}, {1, 60'000}, {0, 30'000}}},
  };
  auto [offer, answer] = open_pair();
  auto tap = std::make_shared<FakeDataChannel>("tap", webrtc::DataChannelOptions{});
  for (const auto& c : cases) {
    const Bytes frame = frame_of(c.size);
    ASSERT_TRUE(run(offer.send_frame(frame))) << c.size;
    auto got = run(answer.next_frame());
    ASSERT_TRUE(got && *got) << c.size;
    EXPECT_EQ((*got)->view(), frame.view()) << c.size;
    // The same frame back, with the fragments seen on the wire.
    ASSERT_TRUE(run(answer.send_frame(frame)));
    auto back = run(offer.next_frame());
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->view(), frame.view());
  }
  EXPECT_EQ(offer.fragments_sent->load(), 8u);
  EXPECT_EQ(answer.bytes_received->load(), offer.bytes_sent->load());
  // Fragment layout: send on a channel that records instead of delivering.
  for (const auto& c : cases) {
    auto peer = fake->peers().front();
    auto recorder = std::make_shared<FakeDataChannel>("bootstrap", webrtc::DataChannelOptions{});
    recorder->open();
    WebRtcStream lone = offer;
    lone.data_channel = std::make_shared<webrtc::ChannelSlot>();
    lone.data_channel->channel = recorder;
    ASSERT_TRUE(run(lone.send_frame(frame_of(c.size))));
    auto sent = recorder->sent();
    ASSERT_EQ(sent.size(), c.fragments.size()) << c.size;
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(static_cast<uint8_t>(sent[i][0]), c.fragments[i].first);
      EXPECT_EQ(sent[i].size() - 1, c.fragments[i].second);
    }
  }
}

// A frame in one fragment is cut from the receive buffer, not copied; one
// that spans fragments is put together in a buffer of its own.
TEST_F(WebRtcSession, SingleFragmentFrameSharesTheReceiveBuffer) {
  auto offer = connect();
  auto channel = fake->peers().back()->local_channel();
  channel->open();
  channel->deliver(std::string("\x00" "whole", 6));
  auto single = run(offer.next_frame());
  ASSERT_TRUE(single && *single);
  EXPECT_EQ((*single)->view(), "whole");
  EXPECT_EQ((*single)->storage_id(), offer.read_buffer->receive.storage_id());
  channel->deliver(std::string("\x01" "spl", 4));
  channel->deliver(std::string("\x00" "it", 3));
  auto spanning = run(offer.next_frame());
  ASSERT_TRUE(spanning && *spanning);
  EXPECT_EQ((*spanning)->view(), "split");
  EXPECT_NE((*spanning)->storage_id(), offer.read_buffer->receive.storage_id());
  // The earlier frame keeps its bytes while later reads go on.
  EXPECT_EQ((*single)->view(), "whole");
}

TEST_F(WebRtcSession, ReadFaultsAndEnd) {
  struct Case {
    std::vector<std::string> messages;
    std::optional<std::string> frame;  // expected frame
    std::string error;                 // or expected error
    IoErrorKind kind = IoErrorKind::InvalidData;
    size_t max = webrtc::MAX_MESSAGE_SIZE;
  } cases[] = {
      {{std::string("\x01" "ab", 3), std::string("\x01" "cd", 3), std::string("\x00" "e", 2)}, "abcde", ""},
      {{std::string("\x00", 1)}, "", ""},
      {{std::string("\x02" "x", 2)}, std::nullopt, "WebRTC fragment header 2 is neither FRAG_END nor FRAG_MORE"},
      {{std::string("\xff", 1)}, std::nullopt, "WebRTC fragment header 255 is neither FRAG_END nor FRAG_MORE"},
      {{std::string("\x01", 1)}, std::nullopt, "WebRTC FRAG_MORE fragment carries no payload"},
      {{std::string("\x01" "abc", 4), std::string("\x00" "de", 3)}, std::nullopt,
       "WebRTC reassembled message exceeded maximum frame size", IoErrorKind::InvalidData, 4},
      {{std::string("\x00" "abcd", 5)}, "abcd", "", IoErrorKind::InvalidData, 4},
      {{std::string(70'000, '\0')}, std::nullopt, "data channel read error: message of 70000 bytes exceeds the read buffer",
       IoErrorKind::Other},
  };
  for (const auto& c : cases) {
    auto offer = connect();
    auto channel = fake->peers().back()->local_channel();
    channel->open();
    offer.max_message_size->store(c.max);
    for (const auto& m : c.messages) channel->deliver(m);
    auto got = run(offer.next_frame());
    ASSERT_TRUE(got.has_value());
    if (c.frame) {
      ASSERT_TRUE(*got) << got->error().message;
      EXPECT_EQ((*got)->view(), *c.frame);
      EXPECT_TRUE(offer.read_buffer->reassembly.empty());
    } else {
      ASSERT_FALSE(*got);
      EXPECT_EQ(got->error().message, c.error);
      EXPECT_EQ(got->error().kind, c.kind);
      EXPECT_TRUE(offer.read_buffer->reassembly.empty());
      EXPECT_TRUE(eventually([&] { return fake->peers().back()->close_count() == 1; }));
    }
  }
  EXPECT_EQ(fake->peers().size(), std::size(cases));
  // The peer going away is the end of the stream, logged at debug level.
  auto offer = connect();
  auto channel = fake->peers().back()->local_channel();
  channel->open();
  channel->end_input();
  qexa_test::CaptureLog log;
  auto end = run(offer.next_frame());
  EXPECT_FALSE(end.has_value());
  EXPECT_TRUE(log.contains("WebRTC data channel ended (reset or empty message)"));
}

TEST_F(WebRtcSession, SetUpWritesEndpointsAndReusesTheAnsweringSession) {
  config_option("allow-webrtc-congestion-control", "N");
  qexa_test::CaptureLog log;
  auto offer = connect();
  EXPECT_FALSE(fake->congestion_control);
  auto offered = webrtc::endpoint_to_session(*offer.local_endpoint);
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->type, webrtc::SdpType::Offer);
  EXPECT_EQ(offered->sdp.find("a=candidate"), std::string::npos);
  EXPECT_EQ(offer.key, "sha-256 FA:KE:01");
  EXPECT_EQ(fake->peers()[0]->local_channel()->label(), "bootstrap");
  EXPECT_EQ(fake->peers()[0]->configuration().ice_servers,
            (std::vector<webrtc::IceServer>{{{"stun:127.0.0.1:3478"}, {}, {}}}));
  EXPECT_TRUE(log.contains("Start webrtc with local key: sha-256 FA:KE:01"));

  config_option("allow-webrtc-congestion-control", "Y");
  auto answer = connect(*offer.local_endpoint);
  EXPECT_TRUE(fake->congestion_control);
  EXPECT_EQ(answer.key, offer.key);
  EXPECT_EQ(webrtc::endpoint_to_session(*answer.local_endpoint)->type, webrtc::SdpType::Answer);
  EXPECT_TRUE(log.contains("Start webrtc with remote key: sha-256 FA:KE:01"));
  auto second = connect(*offer.local_endpoint);
  EXPECT_EQ(fake->peers().size(), 2u);
  EXPECT_EQ(second.peer_connection, answer.peer_connection);
  EXPECT_TRUE(log.contains("Start webrtc with cached peer"));
  EXPECT_EQ(answer.handoff->pending_handles.load(), 0u);
  EXPECT_TRUE(answer.handoff->handed_off.load());
  EXPECT_EQ(webrtc::registered_sessions().size(), 2u);

  // Once the session failed it leaves the registry and is set up anew.
  auto peer = fake->peers()[1];
  peer->emit_state(PeerConnectionState::Failed);
  EXPECT_TRUE(eventually([&] { return webrtc::registered_sessions().size() == 1; }));
  EXPECT_EQ(answer.status->get(), webrtc::SessionStatus(webrtc::Closed{"failed"}));
  EXPECT_TRUE(log.contains("WebRTC session removed key: answer:sha-256 FA:KE:01"));
  EXPECT_TRUE(fake->peers()[1]->local_channel() == nullptr);
  auto third = connect(*offer.local_endpoint);
  EXPECT_EQ(fake->peers().size(), 3u);
  EXPECT_NE(third.peer_connection, answer.peer_connection);
  EXPECT_EQ(webrtc::registered_sessions().size(), 2u);
}

TEST_F(WebRtcSession, SetUpErrors) {
  struct Case {
    std::string endpoint;
    std::string error;
    size_t peers;  // peer connections created
  } cases[] = {
      {"webrtc:/x", "Invalid WebRTC endpoint format", 0},
      {"webrtc://e30", "Failed to decode Base64 SDP", 0},
      {*webrtc::session_to_endpoint({webrtc::SdpType::Offer, "v=0\r\n"}, false), "SDP fingerprint attribute not found", 0},
      {*webrtc::session_to_endpoint({webrtc::SdpType::Answer, "v=0\r\na=fingerprint:sha-256 AA\r\n"}, false),
       "cannot set a remote answer without a local offer", 1},
  };
  for (const auto& c : cases) {
    fake = std::make_shared<webrtc::FakePlatform>();
    webrtc::set_platform(fake);
    auto r = run(webrtc::connect_stream(c.endpoint, 0, false));
    ASSERT_FALSE(r) << c.endpoint;
    EXPECT_EQ(r.error().message, c.error);
    ASSERT_EQ(fake->peers().size(), c.peers);
    if (c.peers) { EXPECT_EQ(fake->peers()[0]->close_count(), 1); }
    EXPECT_TRUE(webrtc::registered_sessions().empty());
  }
  fake->create_error = "no ICE agent";
  auto r = run(webrtc::connect_stream("", 0, false));
  EXPECT_EQ(r.error().message, "no ICE agent");
}

TEST_F(WebRtcSession, EndpointOverTheUdpBudgetIsLoggedNotRefused) {
  // Base64 grows in steps of 4, so 1021 and 1025 bytes stand on either side.
  std::map<size_t, bool> warned;
  for (size_t pad = 0; pad < 1024 && warned.size() < 40; ++pad) {
    fake->sdp_extra = "a=x-pad:" + std::string(pad, 'p') + "\r\n";
    qexa_test::CaptureLog log;
    auto offer = connect();
    const size_t size = offer.local_endpoint->size();
    if (size < 1010 || size > 1040) continue;
    warned[size] = log.contains(fmt::format(
        "WebRTC endpoint is {} bytes, over the 1024 byte UDP budget; a peer reached over UDP may never receive it", size));
  }
  ASSERT_TRUE(warned.contains(1021) && warned.contains(1025));
  for (const auto& [size, logged] : warned) EXPECT_EQ(logged, size > 1024) << size;
}

TEST_F(WebRtcSession, RemoteChannelsAcceptedOnceRejectedOtherwise) {
  auto offer = connect();
  auto answer = connect(*offer.local_endpoint);
  auto peer = fake->peers().back();
  qexa_test::CaptureLog log;
  webrtc::DataChannelOptions unordered;
  unordered.ordered = false;
  webrtc::DataChannelOptions limited;
  limited.max_retransmits = 3;
  auto bad = std::make_shared<FakeDataChannel>("lossy", unordered);
  auto bad2 = std::make_shared<FakeDataChannel>("limited", limited);
  auto good = std::make_shared<FakeDataChannel>("any-label", webrtc::DataChannelOptions{});
  auto extra = std::make_shared<FakeDataChannel>("extra", webrtc::DataChannelOptions{});
  for (auto& c : {bad, bad2, good, extra}) peer->emit_data_channel(c);
  EXPECT_TRUE(log.contains("Rejecting WebRTC data channel lossy: not ordered and fully reliable"));
  EXPECT_TRUE(log.contains("Rejecting WebRTC data channel limited: not ordered and fully reliable"));
  EXPECT_TRUE(log.contains("Remote data channel any-label ready"));
  EXPECT_TRUE(log.contains("Ignoring extra WebRTC data channel extra"));
  EXPECT_EQ(answer.data_channel->channel, good);
  for (auto& c : {bad, bad2, good, extra}) c->open();
  EXPECT_TRUE(eventually([&] { return bad->closed() && bad2->closed() && extra->closed(); }));
  EXPECT_FALSE(good->closed());
  EXPECT_EQ(answer.status->get(), webrtc::SessionStatus(webrtc::Open{}));
}

TEST_F(WebRtcSession, CandidatesQueueAsJsonUntilGatheringEnds) {
  auto offer = connect();
  auto peer = fake->peers().back();
  peer->emit_candidate("candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host");
  peer->emit_candidate("2 1 TCP 1 127.0.0.1 9 typ host");
  peer->emit_candidate(std::nullopt);
  peer->emit_candidate("3 1 UDP 1 127.0.0.1 10 typ host");
  std::vector<std::string> texts;
  while (auto t = run(offer.local_candidates->next())) texts.push_back(*t);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], R"({"candidate":"candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host","sdpMid":"",)"
                      R"("sdpMLineIndex":0,"usernameFragment":null})");
  EXPECT_EQ(nlohmann::json::parse(texts[1])["candidate"], "candidate:2 1 TCP 1 127.0.0.1 9 typ host");

  // A closed peer connection ends the queue too; later candidates are dropped.
  auto other = connect();
  auto other_peer = fake->peers().back();
  other_peer->emit_candidate("4 1 UDP 1 127.0.0.1 11 typ host");
  other_peer->emit_state(PeerConnectionState::Closed);
  EXPECT_TRUE(eventually([&] { return other.local_candidates->closed(); }));
  other_peer->emit_candidate("5 1 UDP 1 127.0.0.1 12 typ host");
  EXPECT_TRUE(run(other.local_candidates->next()).has_value());
  EXPECT_FALSE(run(other.local_candidates->next()).has_value());
}

TEST_F(WebRtcSession, DisconnectedFlagFollowsThePeerConnection) {
  auto offer = connect();
  auto peer = fake->peers().back();
  peer->emit_state(PeerConnectionState::Connected);
  peer->emit_state(PeerConnectionState::Disconnected);
  EXPECT_TRUE(eventually([&] { return offer.disconnected->load(); }));
  peer->emit_state(PeerConnectionState::Connected);
  EXPECT_TRUE(eventually([&] { return !offer.disconnected->load(); }));
  EXPECT_EQ(offer.status->get(), webrtc::SessionStatus(webrtc::Pending{}));
}

TEST_F(WebRtcSession, FailedSessionFailsWaitingReadersAndWriters) {
  auto offer = connect();
  auto peer = fake->peers().back();
  asio::io_context io;
  std::optional<std::optional<zqp_common::IoResult<zqp_common::BytesMut>>> read;
  std::optional<zqp_common::IoResult<void>> wrote;
  asio::co_spawn(io, offer.next_frame(), [&](std::exception_ptr, auto r) { read = std::move(r); });
  asio::co_spawn(io, offer.send_frame(frame_of(3)), [&](std::exception_ptr, auto r) { wrote = std::move(r); });
  io.poll();
  peer->emit_state(PeerConnectionState::Failed);
  io.run();
  ASSERT_TRUE(read && *read && !**read);
  EXPECT_EQ((*read)->error().message, "WebRTC connection closed: failed");
  ASSERT_TRUE(wrote && !*wrote);
  EXPECT_EQ(wrote->error().message, "WebRTC connection closed: failed");
}

TEST_F(WebRtcSession, SendLimits) {
  auto [offer, answer] = open_pair(50);
  // Gate held by another sender.
  {
    auto held = run(offer.send_gate->acquire());
    ASSERT_TRUE(held);
    auto r = run(offer.send_frame(frame_of(1)));
    EXPECT_EQ(r.error().message, "WebRTC send gate timeout");
    EXPECT_EQ(r.error().kind, IoErrorKind::TimedOut);
    offer.send_gate->release();
  }
  offer.send_gate->close("gone");
  auto closed = run(offer.send_frame(frame_of(1)));
  EXPECT_EQ(closed.error().message, "WebRTC send gate closed: gone");
  EXPECT_EQ(closed.error().kind, IoErrorKind::BrokenPipe);

  auto overflow = run(answer.send_frame(Bytes()));  // empty frames are fine
  EXPECT_TRUE(overflow);

  // Pending set-up within the limit.
  auto pending = connect("", 50);
  auto late = run(pending.send_frame(frame_of(1)));
  EXPECT_EQ(late.error().message, "WebRTC connect timeout");
  EXPECT_EQ(late.error().kind, IoErrorKind::TimedOut);
}

TEST_F(WebRtcSession, FailureAfterAFragmentClosesAndKeepsThePermitUntilClosed) {
  auto [offer, answer] = open_pair();
  auto channel = fake->peers()[0]->local_channel();
  channel->fail_sends("association lost", 1);
  auto r = run(offer.send_frame(frame_of(130'000)));
  EXPECT_EQ(r.error().message, "association lost");
  EXPECT_TRUE(eventually([&] { return fake->peers()[0]->close_count() == 1; }));
  EXPECT_TRUE(eventually([&] { return offer.send_gate->available() == 1; }));
  // A failure before any fragment went out closes nothing.
  auto answer_channel = std::dynamic_pointer_cast<FakeDataChannel>(answer.data_channel->channel);
  answer_channel->fail_sends("refused", 0);
  EXPECT_EQ(run(answer.send_frame(frame_of(5))).error().message, "refused");
  EXPECT_EQ(offer.send_gate->available(), 1u);
  EXPECT_EQ(fake->peers()[1]->close_count(), 0);
}

TEST_F(WebRtcSession, LastDroppedStreamClosesTheSession) {
  auto offer = connect();
  {
    auto first = connect(*offer.local_endpoint);
    auto second = connect(*offer.local_endpoint);
    { auto gone = std::move(first); }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fake->peers()[1]->close_count(), 0);
  }
  EXPECT_TRUE(eventually([&] { return fake->peers()[1]->close_count() == 1; }));
}

// Once the last stream of a session went, its close is under way: a set-up
// for the same offer builds a fresh session rather than reusing it.
TEST_F(WebRtcSession, SessionWhoseCloseStartedIsNotReused) {
  auto offer = connect();
  {
    auto first = connect(*offer.local_endpoint);
    auto second = connect(*offer.local_endpoint);
  }
  ASSERT_TRUE(eventually([&] { return fake->peers()[1]->close_count() == 1; }));
  qexa_test::CaptureLog log;
  auto again = connect(*offer.local_endpoint);
  ASSERT_EQ(fake->peers().size(), 3u);
  EXPECT_EQ(again.peer_connection, fake->peers()[2]);
  EXPECT_FALSE(log.contains("Start webrtc with cached peer"));
  EXPECT_TRUE(log.contains("Ignoring cached webrtc peer (relay_only false, wanted false)"));
}

TEST_F(WebRtcSession, AbandonedSetUpIsClosedAndNotReused) {
  auto hold = std::make_shared<webrtc::Semaphore>(0);
  fake->hold_steps(hold);
  {
    asio::io_context io;
    asio::co_spawn(io, webrtc::connect_stream("", 0, false), [](std::exception_ptr, auto) {});
    io.poll();
    ASSERT_TRUE(eventually([&] { return fake->peers().size() == 1; }));
  }  // the caller goes away before the set-up ends
  hold->release();
  EXPECT_TRUE(eventually([&] { return fake->peers()[0]->close_count() == 1; }));
  auto sessions = webrtc::registered_sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions.begin()->second.handoff->abandoned.load());
}

TEST_F(WebRtcSession, StuckPlatformStepFailsTheSetUp) {
  webrtc::set_setup_timeout_for_testing(100);
  fake->hold_steps(std::make_shared<webrtc::Semaphore>(0));
  for (std::string endpoint : {std::string(), *webrtc::session_to_endpoint(
                                                  {webrtc::SdpType::Offer, "v=0\r\na=fingerprint:sha-256 AA\r\n"}, false)}) {
    auto r = run(webrtc::connect_stream(endpoint, 0, false));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "WebRTC setup timed out");
    EXPECT_EQ(fake->peers().back()->close_count(), 1);
  }
  EXPECT_TRUE(webrtc::registered_sessions().empty());
}

// A step woken from another thread just as its time limit fires, on the
// runtime's two threads: the limit's cancellation of the losing side must not
// run into that side's own completion.
TEST_F(WebRtcSession, AStepWokenAsItsTimeLimitFiresEndsEitherWay) {
  auto executor = webrtc::WEBRTC_IO_RUNTIME()->executor();
  auto step = [](std::shared_ptr<webrtc::Semaphore> gate) -> asio::awaitable<bool> {
    auto r = co_await zqp_common::timeout(1, gate->acquire());
    co_return r.has_value() && r->has_value();
  };
  constexpr int kRounds = 3000;
  for (int i = 0; i < kRounds; ++i) {
    auto gate = std::make_shared<webrtc::Semaphore>(0);
    std::promise<bool> done;
    auto outcome = done.get_future();
    const auto start = std::chrono::steady_clock::now();
    asio::co_spawn(executor, step(gate), [&done](std::exception_ptr e, bool won) {
      if (e) done.set_exception(e);
      else done.set_value(won);
    });
    // From a little before to a little after the limit.
    const auto at = start + std::chrono::microseconds(600 + (i % 17) * 50);
    while (std::chrono::steady_clock::now() < at) {
    }
    gate->release();
    // A win took the one permit; either way the step ended.
    if (outcome.get()) {
      EXPECT_EQ(gate->available(), 0u) << "round " << i;
    }
  }
}

TEST_F(WebRtcSession, DroppingAHandleOfAClosedOrReusedPeerClosesNothing) {
  auto offer = connect();
  auto& peer = *fake->peers()[0];
  // Handed over already: a late release does not close.
  WebRtcStream copy = offer;
  copy.use.reset();
  copy.handoff->pending_handles.fetch_add(1);
  webrtc::drop_peer_handle(copy);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(peer.close_count(), 0);
  EXPECT_FALSE(offer.handoff->abandoned.load());
}

TEST_F(WebRtcSession, PeerTakenAgainBeforeTheAbandonedCloseRunsStaysOpen) {
  auto hold = std::make_shared<webrtc::Semaphore>(0);
  fake->hold_steps(hold);
  std::optional<WebRtcStream> result;
  {
    asio::io_context io;
    asio::co_spawn(io, webrtc::new_session("", 0, false), [&](std::exception_ptr, auto r) { result = *r; });
    hold->release();
    io.run();
  }
  ASSERT_TRUE(result);
  // Both runtime threads busy: the close task waits while a new user comes.
  std::atomic<bool> go{false};
  std::atomic<int> parked{0};
  for (int i = 0; i < 2; ++i)
    asio::post(webrtc::WEBRTC_IO_RUNTIME()->executor(), [&] {
      ++parked;
      while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  ASSERT_TRUE(eventually([&] { return parked == 2; }));
  auto handoff = result->handoff;
  webrtc::drop_peer_handle(std::move(*result));
  handoff->pending_handles.fetch_add(1);  // a set-up reused the session meanwhile
  go = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(fake->peers()[0]->close_count(), 0);
  EXPECT_FALSE(handoff->abandoned.load());
}

// A bounded queue refuses the message that would pass its bound and ends
// after the messages before it, telling that it overran.
TEST(MessageQueueBound, OverrunClosesAfterWhatWasQueued) {
  webrtc::MessageQueue queue(10);
  EXPECT_TRUE(queue.push("abcd"));
  EXPECT_TRUE(queue.push("efghij"));
  EXPECT_EQ(queue.queued_bytes(), 10u);
  EXPECT_FALSE(queue.push("k"));
  EXPECT_FALSE(queue.push(""));  // closed now
  EXPECT_TRUE(queue.overrun());
  EXPECT_EQ(run(queue.next()), "abcd");
  EXPECT_EQ(run(queue.next()), "efghij");
  EXPECT_EQ(run(queue.next()), std::nullopt);
  webrtc::MessageQueue roomy(10);
  EXPECT_TRUE(roomy.push("abcdefghij"));
  EXPECT_EQ(roomy.try_next(), "abcdefghij");
  EXPECT_TRUE(roomy.push("abcdefghij"));  // taken bytes make room again
  EXPECT_FALSE(roomy.overrun());
}

TEST(WebRtcRuntime, BuildFailureIsLoggedOnceAndEveryConnectFails) {
  qexa_test::CaptureLog log;
  webrtc::fail_runtime_build_for_testing("no threads");
  EXPECT_EQ(webrtc::WEBRTC_IO_RUNTIME(), nullptr);
  EXPECT_EQ(webrtc::WEBRTC_IO_RUNTIME(), nullptr);
  for (int i = 0; i < 2; ++i) {
    auto r = run(webrtc::connect_stream("", 0, false));
    EXPECT_EQ(r.error().message, "WebRTC I/O runtime unavailable");
  }
  webrtc::spawn_close(std::make_shared<FakePeerConnection>(1, webrtc::PeerConfiguration{}, nullptr));
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0], "failed to build the WebRTC I/O runtime: no threads");
}

TEST(WebRtcRuntime, TwoWorkerThreadsNamedWebrtcIo) {
  auto* runtime = webrtc::WEBRTC_IO_RUNTIME();
  ASSERT_NE(runtime, nullptr);
  std::mutex m;
  std::set<std::string> names;
  std::atomic<int> done{0};
  for (int i = 0; i < 8; ++i)
    asio::post(runtime->executor(), [&] {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      std::lock_guard lock(m);
      names.insert(name);
      ++done;
    });
  ASSERT_TRUE(eventually([&] { return done == 8; }));
  EXPECT_EQ(names, std::set<std::string>{"webrtc-io"});
}

}  // namespace

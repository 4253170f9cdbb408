// `Stream` over WebSocket against Beast peers on 127.0.0.1: timed reads that
// keep late frames, keys installed through the stream, streams dropped with
// a read or a write still running, and the routes of the connect entry.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../identity_support.h"
#include "../odd_pieces.h"
#include "../settings_support.h"
#include "config/config2.h"
#include "socket_client.h"
#include "stream.h"
#include "support/loopback.h"
#include "tcp/stream_cipher.h"
#include "timeout.h"
#include "tls.h"
#include "websocket.h"
#include "ws_servers.h"

namespace {

using namespace zqp_common;
using namespace std::chrono_literals;
using config::Config2;
using connect_test::Loop;
using ws_test::WsPeer;
namespace asio = boost::asio;
namespace beast = boost::beast;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::string describe(const stream::ReadResult& r) {
  if (!r) return "nothing";
  if (!*r) return "error: " + r->error().message;
  return "frame " + std::string((*r)->view());
}

std::string text_of(const beast::flat_buffer& b) {
  return {static_cast<const char*>(b.data().data()), b.data().size()};
}

// Sends every message back as it came.
asio::awaitable<void> echo(WsPeer::Socket& ws) {
  while (true) {
    beast::flat_buffer b;
    auto [ec, n] = co_await ws.async_read(b, use_tuple);
    if (ec) co_return;
    ws.binary(ws.got_binary());
    auto [wec, wn] = co_await ws.async_write(b.data(), use_tuple);
    if (wec) co_return;
  }
}

class WebSocketStreamTest : public ::testing::Test {
 protected:
  qexa_test::TempHome home;
  qexa_test::FakeIoreg ioreg{qexa_test::UUID_A};
  Loop loop;

  void SetUp() override {
    settings_test::reset_records();
    tls::clear_tls_caches();
  }
  void TearDown() override { tls::clear_tls_caches(); }

  static asio::awaitable<stream::Stream> open(std::string target) {
    auto s = co_await socket_client::connect_tcp(std::move(target), 5000);
    if (!s) throw std::runtime_error(s.error().message);
    co_return std::move(*s);
  }
  // Keeps the loop running (so that aborted tasks finish) until the peer
  // has seen `n` sessions end.
  bool sessions_ended(const WsPeer& peer, int n) {
    return loop.run([&]() -> asio::awaitable<bool> {
      asio::steady_timer t(co_await asio::this_coro::executor);
      for (int i = 0; i < 1000 && peer.ended() < n; ++i) {
        t.expires_after(10ms);
        co_await t.async_wait(use_tuple);
      }
      co_return peer.ended() >= n;
    }());
  }
};

// A reply that arrives after a read gave up is the next read's frame; a
// limit of 0 right after a send finds nothing. Many rounds with limits
// around the round trip shake out races between the reply and the timer.
TEST_F(WebSocketStreamTest, LateFramesAreKeptForTheNextRead) {
  WsPeer peer(echo);
  const auto problems = loop.run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto s = co_await open(peer.url());
    std::vector<std::string> out;
    if (!s.websocket_transport()) out.push_back("not a WebSocket stream");
    if (!s.local_address() || s.local_address()->address().to_string() != "127.0.0.1")
      out.push_back("local address not on 127.0.0.1");
    for (int i = 0; i < 300; ++i) {
      const std::string frame = fmt::format("frame {}", i);
      auto sent = co_await s.send_bytes(Bytes::copy_from(frame));
      if (!sent) out.push_back(sent.error().message);
      auto first = co_await s.next_timeout(0);
      if (first) out.push_back(fmt::format("{}: at once {}", i, describe(first)));
      stream::ReadResult r;
      for (int tries = 0; tries < 20 && !r; ++tries) r = co_await s.next_timeout(tries % 3);
      // Two awaits in one conditional expression are miscompiled by GCC 12
      // (the result's temporary can be freed early): one statement each.
      if (!r) {
        if (i % 10 == 0)
          r = co_await s.next();
        else
          r = co_await s.next_timeout(10'000);
      }
      if (describe(r) != "frame " + frame) out.push_back(fmt::format("{}: {}", i, describe(r)));
    }
    co_return out;
  }());
  EXPECT_EQ(problems, std::vector<std::string>{});
}

// A message as large as the largest frame of the TCP path is taken, not
// refused at the WebSocket library's own default limit.
TEST_F(WebSocketStreamTest, LargeMessagesAreTaken) {
  constexpr size_t BIG = 20u << 20;
  WsPeer peer([](WsPeer::Socket& ws) -> asio::awaitable<void> {
    const std::string big(BIG, 'b');
    ws.binary(true);
    co_await ws.async_write(asio::buffer(big), use_tuple);
    beast::flat_buffer b;
    co_await ws.async_read(b, use_tuple);  // until the client goes
  });
  const auto got = loop.run([&]() -> asio::awaitable<std::string> {
    auto s = co_await open(peer.url());
    auto frame = co_await s.next_timeout(60'000);  // a bound: 20 MiB under the sanitizers on a loaded machine
    if (!frame || !*frame) co_return describe(frame);
    co_return fmt::format("{} bytes", (*frame)->size());
  }());
  EXPECT_EQ(got, fmt::format("{} bytes", BIG));
}

// A read left waiting by a timed-out call belongs to a stream that goes
// away: the connection closes and the read ends without touching it.
TEST_F(WebSocketStreamTest, DroppingAStreamWithAReadWaitingClosesIt) {
  WsPeer peer(echo);
  ws_test::RelayProxy proxy;
  const struct {
    bool by_assignment;
    bool through_proxy;
  } cases[] = {{false, false}, {true, false}, {false, true}};
  for (const auto [by_assignment, through_proxy] : cases) {
    if (through_proxy) Config2::set_socks(config::Socks5Server{proxy.url(), "", ""});
    const int before = peer.ended();
    const auto got = loop.run([&]() -> asio::awaitable<std::string> {
      auto s = co_await open(peer.url());
      auto r = co_await s.next_timeout(20);  // the peer sends nothing
      if (by_assignment) s = co_await open(peer.url());
      co_return describe(r);
    }());
    EXPECT_EQ(got, "nothing");
    EXPECT_TRUE(sessions_ended(peer, before + (by_assignment ? 2 : 1))) << by_assignment << through_proxy;
  }
  EXPECT_EQ(proxy.tunnels(), 1);
}

// The first write times out against a peer that reads nothing yet; the
// next send waits for it, so the peer gets both frames whole and in order.
TEST_F(WebSocketStreamTest, WriteGivenUpIsFinishedBeforeTheNextOne) {
  constexpr std::size_t BIG = 64u << 20;
  auto reading = std::make_shared<std::atomic<bool>>(false);
  WsPeer peer([reading](WsPeer::Socket& ws) -> asio::awaitable<void> {
    asio::steady_timer t(ws.get_executor());
    while (!*reading) {
      t.expires_after(5ms);
      co_await t.async_wait(use_tuple);
    }
    while (true) {
      beast::flat_buffer b;
      auto [ec, n] = co_await ws.async_read(b, use_tuple);
      if (ec) co_return;
      const std::string got = text_of(b);
      const bool intact = got.size() != BIG || got == std::string(BIG, 'a');
      const std::string reply = fmt::format("{} {}", got.size(), intact ? got.substr(0, 4) : std::string("broken"));
      ws.text(true);
      co_await ws.async_write(asio::buffer(reply), use_tuple);
    }
  });
  const auto got = loop.run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto c = co_await websocket::connect_with_tls(peer.url(), std::nullopt, 5000, true, tls::TlsType::Plain, false,
                                                  false);
    if (!c) co_return std::vector<std::string>{c.error().message};
    stream::Stream s(websocket::WebSocketStream(std::move(*c), 100));
    std::vector<std::string> out;
    const Bytes big = Bytes::copy_from(std::string(BIG, 'a'));
    auto first = co_await s.send_bytes(big);
    out.push_back(first ? "sent" : first.error().message);
    s.websocket_transport()->set_send_timeout_ms(0);
    *reading = true;
    auto second = co_await s.send_bytes(Bytes::copy_from(std::string_view("tail")));
    out.push_back(second ? "sent" : second.error().message);
    out.push_back(describe(co_await s.next()));
    out.push_back(describe(co_await s.next()));
    co_return out;
  }());
  EXPECT_EQ(got, (std::vector<std::string>{"deadline has elapsed", "sent", fmt::format("frame {} aaaa", BIG),
                                           "frame 4 tail"}));
}

// Sends and reads with long limits leave nothing behind on the executor:
// once the last reply is read its run ends, the stream still open. A limit's
// clock left armed would hold the run until the bound below.
TEST_F(WebSocketStreamTest, LimitsLeaveNothingRunningAfterTheLastMessage) {
  WsPeer peer(echo);
  asio::io_context io;
  std::optional<stream::Stream> kept;
  std::vector<std::string> out;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto c = co_await websocket::connect_with_tls(peer.url(), std::nullopt, 5000, true, tls::TlsType::Plain, false,
                                                  false);
    if (!c) {
      out.push_back(c.error().message);
      co_return;
    }
    kept.emplace(websocket::WebSocketStream(std::move(*c), 600'000));
    for (const char* frame : {"one", "two", "three"}) {
      auto sent = co_await kept->send_bytes(Bytes::copy_from(std::string_view(frame)));
      out.push_back(sent ? "sent" : sent.error().message);
      out.push_back(describe(co_await kept->next_timeout(600'000)));
    }
  }, asio::detached);
  io.run_for(20s);
  EXPECT_TRUE(io.stopped());
  EXPECT_EQ(out, (std::vector<std::string>{"sent", "frame one", "sent", "frame two", "sent", "frame three"}));
  kept.reset();
}

// A read and a send whose callers are cancelled from outside (a race they
// lose) end at once; the stream stays usable, and the reply read meanwhile
// is the next read's frame. A read still waiting when its executor goes
// away is let go with it.
TEST_F(WebSocketStreamTest, CancelledWaitsEndAndWaitsLeftAtShutdownAreLetGo) {
  WsPeer peer([](WsPeer::Socket& ws) -> asio::awaitable<void> {
    asio::steady_timer t(ws.get_executor());
    t.expires_after(300ms);  // the first reply comes late
    co_await t.async_wait(use_tuple);
    co_await echo(ws);
  });
  const auto got = loop.run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto s = co_await open(peer.url());
    std::vector<std::string> out;
    auto sent = co_await s.send_bytes(Bytes::copy_from(std::string_view("late")));
    out.push_back(sent ? "sent" : sent.error().message);
    auto gave_up = co_await zqp_common::timeout(20, s.next());
    out.push_back(gave_up ? "read " + describe(*gave_up) : std::string(gave_up.error().message()));
    out.push_back(describe(co_await s.next_timeout(10'000)));
    co_return out;
  }());
  EXPECT_EQ(got, (std::vector<std::string>{"sent", "deadline has elapsed", "frame late"}));

  // Left waiting when the executor goes away: the task and its stream end
  // with it, nothing kept alive.
  bool ended = false;
  {
    asio::io_context io;
    bool opened = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      struct Mark {
        bool& ended;
        ~Mark() { ended = true; }
      } mark{ended};
      auto s = co_await open(peer.url());
      opened = true;
      (void)co_await s.next();  // the peer sends nothing unasked
    }, asio::detached);
    for (int i = 0; i < 500 && !opened; ++i) io.run_for(10ms);
    io.run_for(50ms);
    EXPECT_TRUE(opened);
    EXPECT_FALSE(ended);
  }
  EXPECT_TRUE(ended);
}

// A peer that seals like us: it opens each request and answers "echo:" and
// the request, sealed. Both key versions seal both ways.
TEST_F(WebSocketStreamTest, InstalledKeySealsBothWays) {
  tcp::Key secret{};
  secret.fill(9);
  tcp::KeyExchangeTranscript transcript;
  transcript.first_public_key = Bytes::copy_from(std::string(32, 'p'));
  transcript.second_public_key = Bytes::copy_from(std::string(32, 'q'));
  transcript.first_number = 3;
  for (const std::uint32_t version : {0u, 1u}) {
    transcript.second_number = version;
    auto wire = std::make_shared<std::vector<std::size_t>>();
    WsPeer peer([=](WsPeer::Socket& ws) -> asio::awaitable<void> {
      tcp::Key copy = secret;
      std::optional<tcp::StreamCipher> cipher;
      if (version == 0) cipher.emplace(secret);
      else cipher.emplace(std::move(tcp::derive_session_keys(copy, false, transcript).value()));
      while (true) {
        beast::flat_buffer b;
        auto [ec, n] = co_await ws.async_read(b, use_tuple);
        if (ec) co_return;
        const std::string raw = text_of(b);
        wire->push_back(raw.size());
        auto frame = BytesMut::copy_from(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
        if (!cipher->open(frame)) co_return;
        const std::string reply = "echo:" + std::string(frame.view());
        auto sealed = cipher->seal(std::span(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()));
        ws.binary(true);
        co_await ws.async_write(asio::buffer(sealed.data(), sealed.size()), use_tuple);
      }
    });
    const auto got = loop.run([&]() -> asio::awaitable<std::vector<std::string>> {
      auto s = co_await open(peer.url());
      std::vector<std::string> out;
      auto installed = s.install_key(secret, true, transcript);
      out.push_back(installed ? "installed" : installed.error().message);
      for (const char* request : {"ping", "second"}) {
        co_await s.send_bytes(Bytes::copy_from(std::string_view(request)));
        out.push_back(describe(co_await s.next_timeout(10'000)));
      }
      co_return out;
    }());
    EXPECT_EQ(got, (std::vector<std::string>{"installed", "frame echo:ping", "frame echo:second"})) << version;
    EXPECT_EQ(*wire, (std::vector<std::size_t>{4 + tcp::SEAL_OVERHEAD, 6 + tcp::SEAL_OVERHEAD})) << version;
  }
}

TEST_F(WebSocketStreamTest, UnknownKeyVersionInstallsNothing) {
  WsPeer peer(echo);
  const auto got = loop.run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto s = co_await open(peer.url());
    tcp::KeyExchangeTranscript transcript;
    transcript.second_number = 2;
    auto refused = s.install_key(tcp::Key{}, true, transcript);
    std::vector<std::string> out{refused ? "installed" : refused.error().message};
    co_await s.send_bytes(Bytes::copy_from(std::string_view("plain")));
    out.push_back(describe(co_await s.next_timeout(10'000)));
    co_return out;
  }());
  EXPECT_EQ(got, (std::vector<std::string>{"unsupported key exchange version 2", "frame plain"}));
}

// Sealed messages of every awkward size both ways between two of our
// streams (client and server roles) whose bytes move in odd-sized pieces:
// each arrives whole and in order, and the messages a reader keeps stay
// intact while the read-ahead, write and receive buffers are reused.
TEST(WebSocketBuffers, SealedMessagesSurviveBufferReuseAndOddPieces) {
  asio::io_context io;
  auto [a, b] = odd_pieces::connected_pair(io);
  const auto end = [&](asio::ip::tcp::socket socket) {
    return std::make_unique<websocket::WsConnection>(
        websocket::AsyncByteStream(io.get_executor(), odd_pieces::odd(std::move(socket))));
  };
  auto client = end(std::move(a));
  auto server = end(std::move(b));
  for (auto* c : {client.get(), server.get()}) c->read_message_max(BytesCodec::MAX_FRAME_LENGTH);
  std::string errors;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto [ec] = co_await client->async_handshake("127.0.0.1", "/", use_tuple);
    if (ec) errors += "handshake: " + ec.message();
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto [ec] = co_await server->async_accept(use_tuple);
    if (ec) errors += "accept: " + ec.message();
  }, asio::detached);
  io.run();
  ASSERT_EQ(errors, "");
  io.restart();
  websocket::WebSocketStream ends[] = {websocket::WebSocketStream({std::move(client), {}}, 0),
                                       websocket::WebSocketStream({std::move(server), {}}, 0)};
  tcp::Key key{};
  key.fill(3);
  odd_pieces::Received got[2];
  for (int side = 0; side < 2; ++side) {
    auto& self = ends[side];
    auto& peer = ends[1 - side];
    self.cipher().emplace(key);
    asio::co_spawn(io, [&self, &errors, side]() -> asio::awaitable<void> {
      for (std::size_t i = 0; i < odd_pieces::frame_sizes().size(); ++i) {
        self.set_send_timeout_ms(i % 2 ? 60'000 : 0);
        if (auto sent = co_await self.send_frame(odd_pieces::frame(i)); !sent)
          errors += fmt::format("{} sends: {} ", side, sent.error().message);
      }
    }, asio::detached);
    asio::co_spawn(io, [&peer, &errors, &into = got[1 - side], side]() -> asio::awaitable<void> {
      while (!into.done()) {
        auto r = co_await peer.next_frame();
        if (!r || !*r) {
          errors += fmt::format("{} reads: {} ", 1 - side, describe(r));
          co_return;
        }
        into.take(std::move(**r));
      }
    }, asio::detached);
  }
  io.run();
  EXPECT_EQ(errors, "");
  for (const auto& g : got) {
    EXPECT_TRUE(g.done()) << g.count;
    EXPECT_EQ(g.differing, "");
    EXPECT_EQ(g.kept_differing(), "");
  }
}

// Each target reaches the server its route names, shown by a round trip.
TEST_F(WebSocketStreamTest, ConnectEntryRoutesByTarget) {
  connect_test::Server tcp_server(loop.io, connect_test::echo_handler());
  WsPeer ws_server(echo);
  const connect_test::RefusingPort refusing;
  const std::uint16_t closed = refusing.port();
  Config2::set_option("custom-rendezvous-server", "127.0.0.1:1");
  const struct {
    bool allow_websocket;
    std::string target;
    std::string want;
  } cases[] = {
      {false, fmt::format("127.0.0.1:{}", tcp_server.port()), "tcp frame hi"},
      {true, fmt::format("127.0.0.1:{}", ws_server.port() - 2), "websocket frame hi"},
      {false, ws_server.url(), "websocket frame hi"},
      {true, ws_server.url(), "websocket frame hi"},
      {false, fmt::format("ws://127.0.0.1:{}/ws/id", closed),
       fmt::format("WebSocket error: Failed to connect to 127.0.0.1:{}: Connection refused", closed)},
  };
  for (const auto& c : cases) {
    Config2::set_option("allow-websocket", c.allow_websocket ? "Y" : "");
    const auto got = loop.run([&]() -> asio::awaitable<std::string> {
      auto s = co_await socket_client::connect_tcp(c.target, 5000);
      if (!s) co_return s.error().message;
      const char* kind = s->tcp_transport() ? "tcp" : s->websocket_transport() ? "websocket" : "other";
      co_await s->send_bytes(Bytes::copy_from(std::string_view("hi")));
      co_return fmt::format("{} {}", kind, describe(co_await s->next_timeout(10'000)));
    }());
    EXPECT_EQ(got, c.want) << c.target << " allow " << c.allow_websocket;
  }
  EXPECT_EQ(tcp_server.connections(), 1);
}

}  // namespace

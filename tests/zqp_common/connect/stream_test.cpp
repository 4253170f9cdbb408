#include <gtest/gtest.h>

#include "../odd_pieces.h"
#include "run.h"
#include "socket_client.h"
#include "stream.h"
#include "support/loopback.h"
#include "tcp/connect.h"
#include "timeout.h"

namespace zqp_common::stream {
namespace {

using namespace connect_test;

// A peer that writes `script` (raw bytes) and then closes or stays.
Handler writes(std::string script, bool close_after, std::chrono::milliseconds pause = {}, std::string rest = {}) {
  return [=](Tcp::socket socket) -> asio::awaitable<void> {
    co_await asio::async_write(socket, asio::buffer(script), use_tuple);
    if (pause.count()) {
      asio::steady_timer t(socket.get_executor(), pause);
      co_await t.async_wait(use_tuple);
      co_await asio::async_write(socket, asio::buffer(rest), use_tuple);
    }
    if (close_after) co_return;
    std::array<char, 64> sink;
    while (true) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), use_tuple);
      if (ec) co_return;
    }
  };
}

std::string describe(const ReadResult& r) {
  if (!r) return "end";
  if (!*r) return "error: " + r->error().message;
  return "frame " + std::string((*r)->view());
}

asio::awaitable<Stream> open(std::uint16_t port) {
  auto stream = co_await socket_client::connect_tcp_local(std::nullopt, fmt::format("127.0.0.1:{}", port), 1000);
  co_return std::move(*stream);
}

// Takes writes in scripted pieces: n > 0 accepts up to n bytes, FAIL fails,
// STALL waits until the caller gives up; past the script it takes all.
class ScriptedSink final : public ByteStream {
 public:
  static constexpr int FAIL = -1;
  static constexpr int STALL = 0;
  explicit ScriptedSink(std::vector<int> script, std::string& wire) : script_(std::move(script)), wire_(wire) {}
  asio::awaitable<IoResult<std::size_t>> read_some(std::span<std::uint8_t>) override { co_return std::size_t{0}; }
  asio::awaitable<IoResult<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override {
    std::size_t n = bytes.size();
    if (step_ < script_.size()) {
      const int s = script_[step_++];
      if (s == FAIL) co_return std::unexpected(IoError{IoErrorKind::BrokenPipe, "refused"});
      if (s == STALL) {
        asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
        co_await t.async_wait(use_tuple);
        co_return std::unexpected(IoError{IoErrorKind::Other, "given up"});
      }
      n = std::min<std::size_t>(n, static_cast<std::size_t>(s));
    }
    wire_.append(reinterpret_cast<const char*>(bytes.data()), n);
    co_return n;
  }
  asio::awaitable<IoResult<void>> flush() override { co_return IoResult<void>{}; }

 private:
  std::vector<int> script_;
  std::size_t step_ = 0;
  std::string& wire_;
};

asio::awaitable<IoResult<std::size_t>> put(BufferedByteStream& b, std::string_view text) {
  co_return co_await b.write_some(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Bytes a flush wrote before it failed or was given up leave the buffer:
// the next flush sends only the rest. So does the flush that a full buffer
// makes inside write_some.
TEST(BufferedStream, WrittenBytesAreNeverSentTwice) {
  for (const int second : {ScriptedSink::FAIL, ScriptedSink::STALL}) {
    std::string wire;
    const auto got = run([&]() -> asio::awaitable<std::string> {
      BufferedByteStream b(std::make_unique<ScriptedSink>(std::vector<int>{4, second}, wire));
      (void)co_await put(b, "ABCDEFGH");
      auto first = co_await timeout(50, b.flush());
      if (first && *first) co_return std::string("first flush succeeded");
      auto again = co_await b.flush();
      co_return again ? wire : again.error().message;
    }());
    EXPECT_EQ(got, "ABCDEFGH") << second;
  }
  for (const int second : {ScriptedSink::FAIL, ScriptedSink::STALL}) {
    std::string wire;
    const auto got = run([&]() -> asio::awaitable<std::string> {
      BufferedByteStream b(std::make_unique<ScriptedSink>(std::vector<int>{2, second}, wire), 8);
      (void)co_await put(b, "ABCDEF");
      auto refused = co_await timeout(50, put(b, "GHIJ"));  // 6 + 4 > 8: flushes first
      if (refused && *refused) co_return std::string("second write succeeded");
      if (auto taken = co_await put(b, "GHIJ"); !taken) co_return taken.error().message;
      auto flushed = co_await b.flush();
      co_return flushed ? wire : flushed.error().message;
    }());
    EXPECT_EQ(got, "ABCDEFGHIJ") << second;
  }
}

TEST(FramedStream, ReadsFramesAndEndings) {
  std::string hundred_header = {static_cast<char>((100 << 2) | 1), static_cast<char>(100 >> 6)};
  const struct {
    std::string script;
    std::vector<std::string> want;
  } cases[] = {
      {"\x0c" "abc" "\x08" "de", {"frame abc", "frame de", "end", "end"}},
      {hundred_header + std::string(40, 'x'), {"error: bytes remaining on stream", "end"}},
      {"", {"end"}},
      {std::string(1, '\0'), {"frame ", "end", "end"}},
  };
  for (const auto& c : cases) {
    Loop loop;
    Server peer(loop.io, writes(c.script, true));
    const auto got = loop.run([&]() -> asio::awaitable<std::vector<std::string>> {
      auto stream = co_await open(peer.port());
      std::vector<std::string> out;
      for (std::size_t i = 0; i < c.want.size(); ++i) out.push_back(describe(co_await stream.next()));
      co_return out;
    }());
    EXPECT_EQ(got, c.want);
  }
}

TEST(FramedStream, TimedOutReadKeepsThePartialFrame) {
  Loop loop;
  // Header of a 6-byte frame and 2 bytes, the rest 400 ms later.
  Server peer(loop.io, writes(std::string("\x18" "ab"), false, std::chrono::milliseconds(400), "cdef"));
  const auto got = loop.run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto stream = co_await open(peer.port());
    std::vector<std::string> out;
    out.push_back(describe(co_await stream.next_timeout(0)));
    out.push_back(describe(co_await stream.next_timeout(30)));
    out.push_back(describe(co_await stream.next_timeout(5000)));
    co_return out;
  }());
  EXPECT_EQ(got, (std::vector<std::string>{"end", "end", "frame abcdef"}));
}

TEST(FramedStream, FreshStreamSendsUnsealedFramesAndKeysSealThem) {
  Loop loop;
  auto received = std::make_shared<std::string>();
  Server peer(loop.io, [received](Tcp::socket socket) -> asio::awaitable<void> {
    std::array<char, 256> buf;
    while (true) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf), use_tuple);
      if (ec) co_return;
      received->append(buf.data(), n);
      co_await asio::async_write(socket, asio::buffer(buf.data(), n), use_tuple);
    }
  });
  const auto got = loop.run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto stream = co_await open(peer.port());
    std::vector<std::string> out;
    auto* tcp = stream.tcp_transport();
    out.push_back(fmt::format("cipher {} timeout {}", tcp->cipher().has_value(), tcp->send_timeout_ms()));
    co_await stream.send_bytes(Bytes::copy_from(std::string_view("hi")));
    out.push_back(describe(co_await stream.next_timeout(2000)));
    out.push_back(*received);

    zqp_common::tcp::Key key{};
    key.fill(7);
    zqp_common::tcp::KeyExchangeTranscript transcript;
    out.push_back(stream.install_key(key, true, transcript) ? "installed" : "refused");
    received->clear();
    co_await stream.send_bytes(Bytes::copy_from(std::string_view("secret")));
    // The echo comes back sealed with the same key and opens.
    out.push_back(describe(co_await stream.next_timeout(2000)));
    out.push_back(fmt::format("wire {} bytes", received->size()));
    transcript.second_number = 7;
    auto refused = stream.install_key(key, true, transcript);
    out.push_back(refused ? "installed" : refused.error().message);
    co_return out;
  }());
  EXPECT_EQ(got, (std::vector<std::string>{"cipher false timeout 0", "frame hi", "\x08hi", "installed", "frame secret",
                                           "wire 23 bytes", "unsupported key exchange version 7"}));
}

TEST(FramedStream, OneByteFrameWithCipherIsNotOpened) {
  Loop loop;
  Server peer(loop.io, writes(std::string("\x04" "z"), true));
  const auto got = loop.run([&]() -> asio::awaitable<std::string> {
    auto stream = co_await open(peer.port());
    zqp_common::tcp::Key key{};
    stream.install_key(key, false, {});
    co_return describe(co_await stream.next());
  }());
  EXPECT_EQ(got, "frame z");
}

TEST(FramedStream, SendTimeoutBoundsAWriteToAStalledPeer) {
  Loop loop;
  // The peer never reads, so the socket buffers fill up.
  Server peer(loop.io, [](Tcp::socket socket) -> asio::awaitable<void> {
    asio::steady_timer t(socket.get_executor(), std::chrono::seconds(10));
    co_await t.async_wait(use_tuple);
  });
  const auto got = loop.run([&]() -> asio::awaitable<std::string> {
    auto stream = co_await open(peer.port());
    stream.tcp_transport()->set_send_timeout_ms(100);
    const std::vector<std::uint8_t> big(8 << 20, 1);
    for (int i = 0; i < 16; ++i) {
      auto sent = co_await stream.send_bytes(Bytes::copy_from(std::span(big)));
      if (!sent) co_return sent.error().message;
    }
    co_return std::string("all sent");
  }());
  EXPECT_EQ(got, "deadline has elapsed");
}

TEST(FramedStream, WriteGivenUpHalfWayIsCompletedByTheNextSend) {
  Loop loop;
  constexpr std::size_t BIG = 4 << 20;
  // Reads nothing for 300 ms, then decodes every frame and answers with
  // their sizes and whether the big one arrived intact.
  Server peer(loop.io, [](Tcp::socket socket) -> asio::awaitable<void> {
    asio::steady_timer t(socket.get_executor(), std::chrono::milliseconds(300));
    co_await t.async_wait(use_tuple);
    std::string in;
    std::string report;
    while (report.empty()) {
      std::array<char, 65536> buf;
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf), use_tuple);
      if (ec) co_return;
      in.append(buf.data(), n);
      if (in.size() < BIG) continue;
      BytesMut pending = BytesMut::copy_from(std::span(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()));
      BytesCodec codec;
      std::vector<std::string> frames;
      while (auto frame = codec.decode(pending).value()) frames.push_back(std::string(frame->view()));
      if (frames.size() == 2) {
        const bool intact = frames[0] == std::string(BIG, 'a');
        report = fmt::format("{} {} {}", frames[0].size(), intact ? "intact" : "broken", frames[1]);
      }
    }
    std::string out(1, static_cast<char>(report.size() << 2));
    out += report;
    co_await asio::async_write(socket, asio::buffer(out), use_tuple);
    co_await t.async_wait(use_tuple);
  });
  const auto got = loop.run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto stream = co_await open(peer.port());
    std::vector<std::string> out;
    stream.tcp_transport()->set_send_timeout_ms(50);
    auto first = co_await stream.send_bytes(Bytes::copy_from(std::string(BIG, 'a')));
    out.push_back(first ? "sent" : first.error().message);
    stream.tcp_transport()->set_send_timeout_ms(0);
    auto second = co_await stream.send_bytes(Bytes::copy_from(std::string_view("tail")));
    out.push_back(second ? "sent" : second.error().message);
    out.push_back(describe(co_await stream.next_timeout(5000)));
    co_return out;
  }());
  EXPECT_EQ(got, (std::vector<std::string>{"deadline has elapsed", "sent", fmt::format("frame {} intact tail", BIG)}));
}

// Sealed frames of every awkward size through odd-sized pieces, half of
// them sent with a send timeout (their write then runs as a task of its
// own): each arrives whole and in order, and the frames the reader keeps
// stay intact while the streams reuse their buffers for the later ones.
TEST(FramedStream, SealedFramesSurviveBufferReuseAndOddPieces) {
  asio::io_context io;
  auto [a, b] = odd_pieces::connected_pair(io);
  FramedTcpStream out(odd_pieces::odd(std::move(a)), {});
  FramedTcpStream in(odd_pieces::odd(std::move(b)), {});
  zqp_common::tcp::Key key{};
  key.fill(5);
  out.cipher().emplace(key);
  in.cipher().emplace(key);
  std::string errors;
  odd_pieces::Received got;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    for (std::size_t i = 0; i < odd_pieces::frame_sizes().size(); ++i) {
      out.set_send_timeout_ms(i % 2 ? 60'000 : 0);
      if (auto sent = co_await out.send_frame(odd_pieces::frame(i)); !sent) errors += sent.error().message;
    }
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    while (!got.done()) {
      auto r = co_await in.next_frame();
      if (!r || !*r) {
        errors += describe(r);
        co_return;
      }
      got.take(std::move(**r));
    }
  }, asio::detached);
  io.run();
  EXPECT_EQ(errors, "");
  EXPECT_TRUE(got.done()) << got.count;
  EXPECT_EQ(got.differing, "");
  EXPECT_EQ(got.kept_differing(), "");
}

TEST(FramedStream, NextNonKeyExchangeMessageSkipsOneKeyExchange) {
  using rendezvous::RendezvousMessage;
  const auto frame = [](const RendezvousMessage& m) {
    auto bytes = m.encode().value();
    std::string out(1, static_cast<char>(bytes.size() << 2));
    return out + std::string(bytes.begin(), bytes.end());
  };
  rendezvous::NatTestResponse nat;
  nat.port = 21116;
  const std::string key_exchange = frame(RendezvousMessage(rendezvous::KeyExchange{}));
  const struct {
    std::string script;
    std::string want;
  } cases[] = {
      {key_exchange + frame(RendezvousMessage(nat)), "nat 21116"},
      {key_exchange + key_exchange + frame(RendezvousMessage(nat)), "nothing"},
      {frame(RendezvousMessage(nat)), "nat 21116"},
      {std::string("\x04\xff"), "nothing"},
      {"", "nothing"},
  };
  for (const auto& c : cases) {
    Loop loop;
    Server peer(loop.io, writes(c.script, false));
    const auto got = loop.run([&]() -> asio::awaitable<std::string> {
      auto stream = co_await open(peer.port());
      auto message = co_await next_non_key_exchange_message(stream, 500);
      if (!message) co_return std::string("nothing");
      const auto* response = message->get<rendezvous::NatTestResponse>();
      co_return response ? fmt::format("nat {}", response->port) : std::string("other");
    }());
    EXPECT_EQ(got, c.want);
  }
}

// ---- Direct connect ---------------------------------------------------------

using zqp_common::tcp::Endpoint;

Endpoint loopback(std::uint16_t port, const char* ip = "127.0.0.1") { return {asio::ip::make_address(ip), port}; }

TEST(DirectConnect, FallsThroughFailingAddressesToTheNext) {
  Loop loop;
  Server good(loop.io, echo_handler());
  // A listener that never accepts, its queue filled: further connects hang.
  Tcp::acceptor full(loop.io, loopback(0));
  full.listen(0);
  Tcp::socket filler(loop.io);
  filler.connect(full.local_endpoint());
  const RefusingPort refusing;
  const auto refused = loopback(refusing.port());
  const std::string target = "server.test:1";

  const auto connect = [&](std::vector<Endpoint> addresses, std::optional<Endpoint> local = std::nullopt,
                           std::uint64_t ms = 300) {
    return loop.run([&]() -> asio::awaitable<std::string> {
      auto c = co_await zqp_common::tcp::connect_each(target, addresses, local, ms);
      if (!c) co_return c.error().message;
      co_return fmt::format("connected from {}", c->local_address.address().to_string());
    }());
  };
  EXPECT_EQ(connect({refused, good.endpoint()}), "connected from 127.0.0.1");
  EXPECT_EQ(connect({full.local_endpoint(), good.endpoint()}), "connected from 127.0.0.1");
  EXPECT_EQ(connect({loopback(good.port(), "::1"), good.endpoint()}, loopback(0, "0.0.0.0")),
            "connected from 127.0.0.1");
  EXPECT_EQ(connect({refused, refused}), "Failed to connect to server.test:1: Connection refused");
  EXPECT_EQ(connect({full.local_endpoint(), full.local_endpoint()}, std::nullopt, 100),
            "Failed to connect to server.test:1: deadline has elapsed");
  EXPECT_EQ(connect({}), "Failed to connect to server.test:1");
}

TEST(DirectConnect, TwoConnectionsShareOneLocalAddress) {
  Loop loop;
  Server a(loop.io, echo_handler());
  Server b(loop.io, echo_handler());
  const auto got = loop.run([&]() -> asio::awaitable<std::string> {
    auto first = co_await socket_client::connect_tcp_local(std::nullopt, fmt::format("127.0.0.1:{}", a.port()), 1000);
    if (!first) co_return first.error().message;
    const auto local = first->tcp_transport()->local_address();
    auto second = co_await socket_client::connect_tcp_local(local, fmt::format("127.0.0.1:{}", b.port()), 1000);
    if (!second) co_return second.error().message;
    co_return second->tcp_transport()->local_address() == local ? "same" : "different";
  }());
  EXPECT_EQ(got, "same");
}

TEST(DirectConnect, ResolvesNamesAndRefusesMalformedTargets) {
  qexa_test::TempHome home;  // the routes read options
  Loop loop;
  Server peer(loop.io, echo_handler());
  const auto connect = [&](std::string target) {
    return loop.run([&]() -> asio::awaitable<std::string> {
      auto c = co_await socket_client::connect_tcp_local(std::nullopt, target, 1000);
      co_return c ? std::string("ok") : c.error().message;
    }());
  };
  EXPECT_EQ(connect(fmt::format("localhost:{}", peer.port())), "ok");
  EXPECT_EQ(connect(fmt::format("[::1]:{}", free_port())).substr(0, 21), "Failed to connect to ");
  EXPECT_EQ(connect("localhost"), "invalid socket address");
  const auto route = [&](std::string target) {
    return loop.run([&]() -> asio::awaitable<std::string> {
      auto c = co_await socket_client::connect_tcp(target, 1000);
      co_return c ? std::string("ok") : c.error().message;
    }());
  };
  EXPECT_EQ(route(fmt::format("127.0.0.1:{}", peer.port())), "ok");
  EXPECT_EQ(route("webrtc://abc"), "Failed to decode Base64 SDP");
  const RefusingPort refusing;
  const auto closed = refusing.port();
  EXPECT_EQ(route(fmt::format("ws://127.0.0.1:{}/ws/id", closed)),
            fmt::format("WebSocket error: Failed to connect to 127.0.0.1:{}: Connection refused", closed));
  EXPECT_EQ(route("WEBRTC://abc"), "invalid port value");
  EXPECT_EQ(route("webrtc:/abc"), "invalid port value");
  EXPECT_EQ(connect("localhost:99999"), "invalid port value");
}

}  // namespace
}  // namespace zqp_common::stream

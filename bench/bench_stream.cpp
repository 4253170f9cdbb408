// The service's streams end to end over a loopback TCP connection, against a
// raw loopback TCP copy of the same bytes in the same run: 64 MiB sent as
// frames of each size by one task and read back by another, each on a thread
// of its own, as the two ends of a connection are. "ratio" is the raw copy's
// time over the stream's: the framed, sealed TCP stream (goal >= 0.7) and the
// WebSocket stream with the same cipher installed (goal >= 0.5).
// BM_StreamReceive times the framed stream's receive path alone: frames of
// 4 KiB..1 MiB read in 64 KiB pieces from memory, against one memcpy of the
// same bytes (goal >= 0.9).
#include <benchmark/benchmark.h>

#include <boost/asio.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "bytes_codec.h"
#include "ipc_compare.h"
#include "stream.h"
#include "tcp/stream_cipher.h"
#include "websocket.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using zqp_common::Bytes;
using zqp_common::stream::FramedTcpStream;
using zqp_common::stream::TcpByteStream;
namespace ws = zqp_common::websocket;

constexpr std::size_t TOTAL = 64u << 20;

zqp_common::tcp::Key key() {
  zqp_common::tcp::Key k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 3);
  return k;
}

// A connected pair of sockets on 127.0.0.1.
std::pair<tcp::socket, tcp::socket> connected_pair(asio::io_context& io_a, asio::io_context& io_b) {
  tcp::acceptor acceptor(io_b, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket a(io_a), b(io_b);
  a.connect(acceptor.local_endpoint());
  acceptor.accept(b);
  a.set_option(tcp::no_delay(true));
  b.set_option(tcp::no_delay(true));
  return {std::move(a), std::move(b)};
}

// Runs both contexts to their end, the writer's on a second thread.
double seconds_of(asio::io_context& writer, asio::io_context& reader) {
  const auto t0 = std::chrono::steady_clock::now();
  std::thread other([&] { writer.run(); });
  reader.run();
  other.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Raw: the writer sends the payloads with no header, the reader reads until
// every byte arrived.
double raw_copy(std::size_t frame) {
  asio::io_context io_a, io_b;
  auto [a, b] = connected_pair(io_a, io_b);
  const std::vector<std::uint8_t> payload(frame, 0x5A);
  std::vector<std::uint8_t> into(std::max<std::size_t>(frame, 64u << 10));
  {
    asio::co_spawn(io_a, [&]() -> asio::awaitable<void> {
      for (std::size_t sent = 0; sent < TOTAL; sent += frame)
        co_await asio::async_write(a, asio::buffer(payload), asio::use_awaitable);
    }, asio::detached);
    asio::co_spawn(io_b, [&]() -> asio::awaitable<void> {
      for (std::size_t got = 0; got < TOTAL;)
        got += co_await b.async_read_some(asio::buffer(into), asio::use_awaitable);
    }, asio::detached);
  }
  return seconds_of(io_a, io_b);
}

// One end of a connection carrying frames: sends or receives, sealed.
template <class Stream>
asio::awaitable<void> send_all(Stream& out, std::size_t frame, bool& failed) {
  const std::vector<std::uint8_t> plain(frame, 0x5A);
  for (std::size_t sent = 0; sent < TOTAL; sent += frame) {
    Bytes payload = Bytes::copy_from(plain);
    if (!co_await out.send_frame(std::move(payload))) {
      failed = true;
      co_return;
    }
  }
}

template <class Stream>
asio::awaitable<void> receive_all(Stream& in, bool& failed) {
  for (std::size_t got = 0; got < TOTAL;) {
    auto r = co_await in.next_frame();
    if (!r || !*r) {
      failed = true;
      co_return;
    }
    got += (*r)->size();
  }
}

// Framed and sealed both ways, through the service's own stream.
double framed_stream(std::size_t frame, bool& failed) {
  asio::io_context io_a, io_b;
  auto [a, b] = connected_pair(io_a, io_b);
  const auto local_a = a.local_endpoint(), local_b = b.local_endpoint();
  FramedTcpStream out(std::make_unique<TcpByteStream>(std::move(a)), local_a);
  FramedTcpStream in(std::make_unique<TcpByteStream>(std::move(b)), local_b);
  out.cipher().emplace(key());
  in.cipher().emplace(key());
  asio::co_spawn(io_a, send_all(out, frame, failed), asio::detached);
  asio::co_spawn(io_b, receive_all(in, failed), asio::detached);
  return seconds_of(io_a, io_b);
}

// The same through the WebSocket stream: the client's opening handshake and
// the server's accept first (not timed), one binary message per frame.
double websocket_stream(std::size_t frame, bool& failed) {
  asio::io_context io_a, io_b;
  auto [a, b] = connected_pair(io_a, io_b);
  const auto local_a = a.local_endpoint(), local_b = b.local_endpoint();
  auto client = std::make_unique<ws::WsConnection>(
      ws::AsyncByteStream(io_a.get_executor(), std::make_unique<TcpByteStream>(std::move(a))));
  auto server = std::make_unique<ws::WsConnection>(
      ws::AsyncByteStream(io_b.get_executor(), std::make_unique<TcpByteStream>(std::move(b))));
  for (auto* c : {client.get(), server.get()}) c->read_message_max(zqp_common::BytesCodec::MAX_FRAME_LENGTH);
  asio::co_spawn(io_a, [&]() -> asio::awaitable<void> {
    auto [ec] = co_await client->async_handshake("127.0.0.1", "/", asio::as_tuple(asio::use_awaitable));
    failed |= static_cast<bool>(ec);
    client->binary(true);
  }, asio::detached);
  asio::co_spawn(io_b, [&]() -> asio::awaitable<void> {
    auto [ec] = co_await server->async_accept(asio::as_tuple(asio::use_awaitable));
    failed |= static_cast<bool>(ec);
    server->binary(true);
  }, asio::detached);
  seconds_of(io_a, io_b);
  if (failed) return 1;
  io_a.restart();
  io_b.restart();
  ws::WebSocketStream out(ws::Connection{std::move(client), local_a}, 30'000);
  ws::WebSocketStream in(ws::Connection{std::move(server), local_b}, 30'000);
  out.cipher().emplace(key());
  in.cipher().emplace(key());
  asio::co_spawn(io_a, send_all(out, frame, failed), asio::detached);
  asio::co_spawn(io_b, receive_all(in, failed), asio::detached);
  return seconds_of(io_a, io_b);
}

// Each round runs the stream and the raw copy back to back.
void stream_row(benchmark::State& state, double (*stream)(std::size_t, bool&), const char* label) {
  const auto frame = static_cast<std::size_t>(state.range(0));
  double ours = 0, base = 0;
  bool failed = false;
  for (auto _ : state) {
    const double o = stream(frame, failed);
    base += raw_copy(frame);
    ours += o;
    state.SetIterationTime(o);
  }
  if (failed) state.SkipWithError("the stream failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TOTAL));
  state.counters["ratio"] = base / ours;
  state.SetLabel(label);
}

void BM_FramedSealedStream(benchmark::State& state) {
  stream_row(state, framed_stream, "raw loopback TCP time / framed sealed stream time, goal >= 0.7");
}
BENCHMARK(BM_FramedSealedStream)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseManualTime()->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_WebSocketSealedStream(benchmark::State& state) {
  stream_row(state, websocket_stream, "raw loopback TCP time / sealed WebSocket stream time, goal >= 0.5");
}
BENCHMARK(BM_WebSocketSealedStream)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseManualTime()->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Bytes handed out from memory in pieces of at most 64 KiB, as a socket's
// reads return them; the copy into the reader's buffer is the read's one copy.
class MemoryByteStream final : public zqp_common::stream::ByteStream {
 public:
  explicit MemoryByteStream(const std::vector<std::uint8_t>& wire) : wire_(wire) {}
  void rewind() { at_ = 0; }
  asio::awaitable<zqp_common::IoResult<std::size_t>> read_some(std::span<std::uint8_t> into) override {
    const std::size_t n = std::min({into.size(), wire_.size() - at_, PIECE});
    std::memcpy(into.data(), wire_.data() + at_, n);
    at_ += n;
    co_return n;
  }
  asio::awaitable<zqp_common::IoResult<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override {
    co_return bytes.size();
  }
  asio::awaitable<zqp_common::IoResult<void>> flush() override { co_return zqp_common::IoResult<void>{}; }

 private:
  static constexpr std::size_t PIECE = 64u << 10;
  const std::vector<std::uint8_t>& wire_;
  std::size_t at_ = 0;
};

void BM_StreamReceive(benchmark::State& state) {
  const auto frame = static_cast<std::size_t>(state.range(0));
  // At least 1 MiB of frames back to back, as they arrive on a connection.
  const int FRAMES = static_cast<int>(std::max<std::size_t>(16, (1u << 20) / frame));
  std::vector<std::uint8_t> wire;
  {
    zqp_common::BytesMut encoded;
    const std::vector<std::uint8_t> plain(frame, 0x5A);
    for (int i = 0; i < FRAMES; ++i) (void)zqp_common::BytesCodec().encode(plain, encoded);
    wire.assign(encoded.data(), encoded.data() + encoded.size());
  }
  std::vector<std::uint8_t> copy(wire.size() + 64);
  asio::io_context io;
  bool failed = false;
  auto one_round = [&] {
    auto bytes = std::make_unique<MemoryByteStream>(wire);
    FramedTcpStream in(std::move(bytes), {});
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      for (int i = 0; i < FRAMES; ++i) {
        auto r = co_await in.next_frame();
        if (!r || !*r || (*r)->size() != frame) failed = true;
        if (failed) co_return;
        benchmark::DoNotOptimize((*r)->data());
      }
    }, asio::detached);
    io.run();
    io.restart();
  };
  // The copy a whole number of cache lines from its source (off the cliff).
  std::uint8_t* to = copy.data() + (64 - reinterpret_cast<std::uintptr_t>(copy.data()) % 64) % 64 +
                     reinterpret_cast<std::uintptr_t>(wire.data()) % 64;
  if (to + wire.size() > copy.data() + copy.size()) to -= 64;
  const auto r = ipc_bench::side_by_side(state, one_round, [&] {
    std::memcpy(to, wire.data(), wire.size());
    benchmark::DoNotOptimize(to);
    benchmark::ClobberMemory();
  });
  if (failed) state.SkipWithError("a frame went wrong");
  state.SetBytesProcessed(static_cast<int64_t>(r.calls * wire.size()));
  ipc_bench::report_ratio(state, r.base_ns / r.ours_ns,
                          "memcpy time / framed stream receive time (64 KiB reads), goal >= 0.9");
}
BENCHMARK(BM_StreamReceive)->Arg(4 << 10)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->UseManualTime();

}  // namespace

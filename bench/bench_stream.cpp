// A framed, sealed stream end to end over a loopback TCP connection, against
// a raw loopback TCP copy of the same bytes in the same run: 64 MiB sent as
// frames of each size by one task and read back by another, each on a thread
// of its own, as the two ends of a connection are. "ratio" is the raw copy's time over the
// stream's (goal >= 0.7).
#include <benchmark/benchmark.h>

#include <boost/asio.hpp>

#include <chrono>
#include <thread>
#include <vector>

#include "stream.h"
#include "tcp/stream_cipher.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using zqp_common::Bytes;
using zqp_common::stream::FramedTcpStream;
using zqp_common::stream::TcpByteStream;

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

// Framed and sealed both ways, through the service's own stream.
double framed_stream(std::size_t frame, bool& failed) {
  asio::io_context io_a, io_b;
  auto [a, b] = connected_pair(io_a, io_b);
  const auto local_a = a.local_endpoint(), local_b = b.local_endpoint();
  FramedTcpStream out(std::make_unique<TcpByteStream>(std::move(a)), local_a);
  FramedTcpStream in(std::make_unique<TcpByteStream>(std::move(b)), local_b);
  out.cipher().emplace(key());
  in.cipher().emplace(key());
  const std::vector<std::uint8_t> plain(frame, 0x5A);
  {
    asio::co_spawn(io_a, [&]() -> asio::awaitable<void> {
      for (std::size_t sent = 0; sent < TOTAL; sent += frame) {
        Bytes payload = Bytes::copy_from(plain);
        if (!co_await out.send_frame(std::move(payload))) {
          failed = true;
          co_return;
        }
      }
    }, asio::detached);
    asio::co_spawn(io_b, [&]() -> asio::awaitable<void> {
      for (std::size_t got = 0; got < TOTAL;) {
        auto r = co_await in.next_frame();
        if (!r || !*r) {
          failed = true;
          co_return;
        }
        got += (*r)->size();
      }
    }, asio::detached);
  }
  return seconds_of(io_a, io_b);
}

void BM_FramedSealedStream(benchmark::State& state) {
  const auto frame = static_cast<std::size_t>(state.range(0));
  double ours = 0, base = 0;
  bool failed = false;
  for (auto _ : state) {
    const double o = framed_stream(frame, failed);
    base += raw_copy(frame);
    ours += o;
    state.SetIterationTime(o);
  }
  if (failed) state.SkipWithError("the stream failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TOTAL));
  state.counters["ratio"] = base / ours;
  state.SetLabel("raw loopback TCP time / framed sealed stream time, goal >= 0.7");
}
BENCHMARK(BM_FramedSealedStream)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseManualTime()->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The service's streams end to end over a loopback TCP connection: 64 MiB
// sent as frames of each size by one task and read back by another, each on
// a thread of its own, as the two ends of a connection are. Each round runs
// the stream and the floor of its work back to back; "ratio" is the floor's
// time over the stream's.
// - The framed sealed TCP stream (goal >= 0.8) and the WebSocket stream with
//   the same cipher installed (goal >= 0.6; its 4 KiB fragments stay) against
//   the same secretbox seal and open of the same frames over a raw TCP
//   socket pair, every buffer reused.
// - The TLS byte stream (goal >= 0.8) against OpenSSL's own SSL_write and
//   SSL_read loop over a socket pair, with the same cipher.
// "frame_size_allocs" counts the allocations of at least a frame's size
// during the stream's run (both ends; the most of any round): buffers are
// made once, not per frame (goal <= 16 in a run of 64 to 16,384 frames).
// BM_StreamReceive times the framed stream's receive path alone: frames of
// 4 KiB..1 MiB read in 64 KiB pieces from memory, against one memcpy of the
// same bytes. It is a diagnostic of the per-frame cost, with no goal of its
// own: the framed stream's goal is the end-to-end row against its sealed
// floor.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sodium.h>

#include "bytes_codec.h"
#include "ipc_compare.h"
#include "stream.h"
#include "tcp/stream_cipher.h"
#include "tls.h"
#include "websocket.h"

// ---- allocations of at least a frame's size, counted ----

namespace {
std::atomic<std::int64_t> gBigAllocations{0};
std::atomic<std::size_t> gBigSize{SIZE_MAX};
inline void counted(std::size_t n) {
  if (n >= gBigSize.load(std::memory_order_relaxed)) gBigAllocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#include "allocation_hooks.h"

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using zqp_common::Bytes;
using zqp_common::stream::FramedTcpStream;
using zqp_common::stream::TcpByteStream;
namespace ws = zqp_common::websocket;

constexpr std::size_t TOTAL = 64u << 20;
constexpr std::size_t SEAL = zqp_common::tcp::SEAL_OVERHEAD;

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

// The floor of a sealed stream's work: each frame sealed with secretbox into
// one reused buffer behind a 4-byte length and written whole; the reader
// reads into one reused buffer, opens every whole frame where it lies and
// moves the rest to the front.
double sealed_floor(std::size_t frame, bool& failed) {
  asio::io_context io_a, io_b;
  auto [a, b] = connected_pair(io_a, io_b);
  const auto k = key();
  const std::vector<std::uint8_t> plain(frame, 0x5A);
  std::vector<std::uint8_t> out(4 + frame + SEAL);
  std::vector<std::uint8_t> in(4 + frame + SEAL + (64u << 10));
  asio::co_spawn(io_a, [&]() -> asio::awaitable<void> {
    std::uint64_t counter = 0;
    for (std::size_t sent = 0; sent < TOTAL; sent += frame) {
      const auto n = zqp_common::tcp::StreamCipher::nonce(++counter);
      const auto length = static_cast<std::uint32_t>(frame + SEAL);
      std::memcpy(out.data(), &length, 4);
      crypto_secretbox_easy(out.data() + 4, plain.data(), frame, n.data(), k.data());
      co_await asio::async_write(a, asio::buffer(out), asio::use_awaitable);
    }
  }, asio::detached);
  asio::co_spawn(io_b, [&]() -> asio::awaitable<void> {
    std::uint64_t counter = 0;
    std::size_t have = 0;
    for (std::size_t got = 0; got < TOTAL;) {
      have += co_await b.async_read_some(asio::buffer(in.data() + have, in.size() - have), asio::use_awaitable);
      std::size_t at = 0;
      while (have - at >= 4) {
        std::uint32_t length = 0;
        std::memcpy(&length, in.data() + at, 4);
        if (have - at < 4 + length) break;
        std::uint8_t* c = in.data() + at + 4;
        const auto n = zqp_common::tcp::StreamCipher::nonce(++counter);
        if (crypto_secretbox_open_detached(c + SEAL, c + SEAL, c, length - SEAL, n.data(), k.data()) != 0) {
          failed = true;
          co_return;
        }
        got += length - SEAL;
        at += 4 + length;
      }
      std::memmove(in.data(), in.data() + at, have - at);
      have -= at;
    }
  }, asio::detached);
  return seconds_of(io_a, io_b);
}

// One end of a connection carrying frames: sends or receives. The caller's
// frame is one buffer shared by every send, as a caller that holds its
// frame hands it over.
template <class Stream>
asio::awaitable<void> send_all(Stream& out, std::size_t frame, bool& failed) {
  const Bytes plain = Bytes::copy_from(std::vector<std::uint8_t>(frame, 0x5A));
  for (std::size_t sent = 0; sent < TOTAL; sent += frame) {
    if (!co_await out.send_frame(plain)) {
      failed = true;
      co_return;
    }
  }
}

template <class Stream>
asio::awaitable<void> receive_all(Stream& in, std::size_t frame, bool& failed) {
  for (std::size_t got = 0; got < TOTAL;) {
    auto r = co_await in.next_frame();
    if (!r || !*r || (*r)->size() != frame || (*r)->span().back() != 0x5A) {
      failed = true;
      co_return;
    }
    got += (*r)->size();
  }
}

// Counts the allocations of at least `frame` bytes while `run` runs.
template <class Run>
double counting_big(std::size_t frame, std::int64_t& big, Run&& run) {
  gBigAllocations.store(0);
  gBigSize.store(frame);
  const double seconds = run();
  gBigSize.store(SIZE_MAX);
  big = gBigAllocations.load();
  return seconds;
}

// Framed and sealed both ways, through the service's own stream.
double framed_stream(std::size_t frame, bool& failed, std::int64_t& big) {
  asio::io_context io_a, io_b;
  auto [a, b] = connected_pair(io_a, io_b);
  const auto local_a = a.local_endpoint(), local_b = b.local_endpoint();
  FramedTcpStream out(std::make_unique<TcpByteStream>(std::move(a)), local_a);
  FramedTcpStream in(std::make_unique<TcpByteStream>(std::move(b)), local_b);
  out.cipher().emplace(key());
  in.cipher().emplace(key());
  asio::co_spawn(io_a, send_all(out, frame, failed), asio::detached);
  asio::co_spawn(io_b, receive_all(in, frame, failed), asio::detached);
  return counting_big(frame, big, [&] { return seconds_of(io_a, io_b); });
}

// The same through the WebSocket stream: the client's opening handshake and
// the server's accept first (not timed), one binary message per frame.
double websocket_stream(std::size_t frame, bool& failed, std::int64_t& big) {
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
  asio::co_spawn(io_b, receive_all(in, frame, failed), asio::detached);
  return counting_big(frame, big, [&] { return seconds_of(io_a, io_b); });
}

// ---- TLS ----

// A throwaway P-256 key and a self-signed certificate for "localhost", and
// the two contexts: TLS 1.3 with AES-128-GCM only, so that both sides of
// every row speak the same cipher.
struct TlsContexts {
  std::shared_ptr<ssl::context> server = std::make_shared<ssl::context>(ssl::context::tls_server);
  std::shared_ptr<ssl::context> client = std::make_shared<ssl::context>(ssl::context::tls_client);
  bool ready = false;

  TlsContexts() {
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (pkey && cert) {
      ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
      X509_gmtime_adj(X509_getm_notBefore(cert), -60);
      X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
      X509_set_pubkey(cert, pkey);
      X509_NAME* name = X509_get_subject_name(cert);
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                                 -1, 0);
      X509_set_issuer_name(cert, name);
      ready = X509_sign(cert, pkey, EVP_sha256()) > 0 && SSL_CTX_use_certificate(server->native_handle(), cert) == 1 &&
              SSL_CTX_use_PrivateKey(server->native_handle(), pkey) == 1;
    }
    X509_free(cert);
    EVP_PKEY_free(pkey);
    for (auto* c : {server->native_handle(), client->native_handle()}) {
      SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION);
      ready = ready && SSL_CTX_set_ciphersuites(c, "TLS_AES_128_GCM_SHA256") == 1;
    }
    client->set_verify_mode(ssl::verify_none);
  }
};

TlsContexts& tls_contexts() {
  static TlsContexts contexts;
  return contexts;
}

// The TLS byte stream both ways: the client's handshake and the server's
// (not timed), then `frame`-sized writes, read back in pieces of at most
// 64 KiB (or a frame) into one buffer.
double tls_stream(std::size_t frame, bool& failed, std::int64_t& big) {
  using zqp_common::tls::TlsByteStream;
  auto& contexts = tls_contexts();
  asio::io_context io_a, io_b;
  auto [a, b] = connected_pair(io_a, io_b);
  TlsByteStream out(std::move(a), contexts.client);
  TlsByteStream in(std::move(b), contexts.server);
  asio::co_spawn(io_a, [&]() -> asio::awaitable<void> {
    failed |= !co_await out.handshake("localhost");
  }, asio::detached);
  asio::co_spawn(io_b, [&]() -> asio::awaitable<void> {
    failed |= !co_await in.accept();
  }, asio::detached);
  seconds_of(io_a, io_b);
  if (failed) return 1;
  io_a.restart();
  io_b.restart();
  const std::vector<std::uint8_t> plain(frame, 0x5A);
  std::vector<std::uint8_t> into(std::max<std::size_t>(frame, 64u << 10));
  asio::co_spawn(io_a, [&]() -> asio::awaitable<void> {
    for (std::size_t sent = 0; sent < TOTAL; sent += frame) {
      if (!co_await zqp_common::stream::write_all(out, plain)) {
        failed = true;
        co_return;
      }
    }
  }, asio::detached);
  asio::co_spawn(io_b, [&]() -> asio::awaitable<void> {
    for (std::size_t got = 0; got < TOTAL;) {
      auto n = co_await in.read_some(into);
      if (!n || *n == 0) {
        failed = true;
        co_return;
      }
      got += *n;
    }
  }, asio::detached);
  return counting_big(frame, big, [&] { return seconds_of(io_a, io_b); });
}

// OpenSSL's own loop over blocking sockets: SSL_write of each frame on one
// thread, SSL_read into one buffer on the other.
double tls_floor(std::size_t frame, bool& failed) {
  auto& contexts = tls_contexts();
  asio::io_context io_a, io_b;
  auto [a, b] = connected_pair(io_a, io_b);
  SSL* client = SSL_new(contexts.client->native_handle());
  SSL* server = SSL_new(contexts.server->native_handle());
  SSL_set_fd(client, a.native_handle());
  SSL_set_fd(server, b.native_handle());
  std::thread shake([&] { failed |= SSL_accept(server) != 1; });
  failed |= SSL_connect(client) != 1;
  shake.join();
  double seconds = 1;
  if (!failed) {
    const std::vector<std::uint8_t> plain(frame, 0x5A);
    std::vector<std::uint8_t> into(std::max<std::size_t>(frame, 64u << 10));
    const auto t0 = std::chrono::steady_clock::now();
    std::thread writer([&] {
      for (std::size_t sent = 0; sent < TOTAL; sent += frame) {
        if (SSL_write(client, plain.data(), static_cast<int>(frame)) != static_cast<int>(frame)) {
          failed = true;
          return;
        }
      }
    });
    for (std::size_t got = 0; got < TOTAL;) {
      const int n = SSL_read(server, into.data(), static_cast<int>(into.size()));
      if (n <= 0) {
        failed = true;
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    writer.join();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  SSL_free(client);
  SSL_free(server);
  return seconds;
}

using StreamRun = double (*)(std::size_t, bool&, std::int64_t&);
using FloorRun = double (*)(std::size_t, bool&);

// Each round runs the stream and its floor back to back.
void stream_row(benchmark::State& state, StreamRun stream, FloorRun floor, const char* label) {
  const auto frame = static_cast<std::size_t>(state.range(0));
  double ours = 0, base = 0;
  bool failed = false;
  std::int64_t big = 0, most = 0;
  for (auto _ : state) {
    const double o = stream(frame, failed, big);
    most = std::max(most, big);
    base += floor(frame, failed);
    ours += o;
    state.SetIterationTime(o);
  }
  if (failed) state.SkipWithError("the stream failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TOTAL));
  state.counters["ratio"] = base / ours;
  state.counters["frame_size_allocs"] = static_cast<double>(most);
  state.SetLabel(label);
}

void BM_FramedSealedStream(benchmark::State& state) {
  stream_row(state, framed_stream, sealed_floor,
             "sealed frames over raw TCP time / framed sealed stream time, goal >= 0.8, frame_size_allocs <= 16");
}
BENCHMARK(BM_FramedSealedStream)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseManualTime()->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_WebSocketSealedStream(benchmark::State& state) {
  stream_row(state, websocket_stream, sealed_floor,
             "sealed frames over raw TCP time / sealed WebSocket stream time, goal >= 0.6, frame_size_allocs <= 16");
}
BENCHMARK(BM_WebSocketSealedStream)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseManualTime()->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_TlsStream(benchmark::State& state) {
  if (!tls_contexts().ready) return state.SkipWithError("no TLS certificate");
  stream_row(state, tls_stream, tls_floor, "OpenSSL SSL_write/SSL_read loop time / TLS stream time, goal >= 0.8, frame_size_allocs <= 16");
}
BENCHMARK(BM_TlsStream)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseManualTime()->Iterations(3)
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
                          "memcpy time / framed stream receive time (64 KiB reads), a diagnostic without a target");
}
BENCHMARK(BM_StreamReceive)->Arg(4 << 10)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->UseManualTime();

}  // namespace

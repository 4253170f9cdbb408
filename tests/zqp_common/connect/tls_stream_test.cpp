#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "stream.h"
#include "support/loopback.h"
#include "timeout.h"
#include "tls.h"

namespace zqp_common::tls {
namespace {

using namespace connect_test;

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 31 + seed) % 251);
  return bytes;
}

std::string text_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Two TLS byte streams over one loopback connection: the client trusting
// the throwaway CA (or nothing), the server with its certificate.
class TlsStream : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certs_ = new Certificates(); }
  static void TearDownTestSuite() { delete certs_; }

  // `buffer` sets small socket buffers (both ends, both ways) when not 0.
  void connect(bool trusted = true, int buffer = 0) {
    auto server_context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    server_context->use_certificate_chain_file(certs_->cert.string());
    server_context->use_private_key_file(certs_->key.string(), asio::ssl::context::pem);
    auto client_context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    if (trusted) client_context->load_verify_file(certs_->ca.string());
    client_context->set_verify_mode(asio::ssl::verify_peer);
    Tcp::acceptor acceptor(io_, Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    Tcp::socket a(io_), b(io_);
    if (buffer != 0) {
      a.open(asio::ip::tcp::v4());
      a.set_option(asio::socket_base::send_buffer_size(buffer));
      a.set_option(asio::socket_base::receive_buffer_size(buffer));
      acceptor.set_option(asio::socket_base::receive_buffer_size(buffer));
    }
    a.connect(acceptor.local_endpoint());
    acceptor.accept(b);
    if (buffer != 0) b.set_option(asio::socket_base::send_buffer_size(buffer));
    // As the service's connections are: a small record goes out at once.
    a.set_option(asio::ip::tcp::no_delay(true));
    b.set_option(asio::ip::tcp::no_delay(true));
    client_.emplace(std::move(a), client_context);
    server_.emplace(std::move(b), server_context);
  }

  // Both handshakes; the client's error text, empty when it succeeded.
  std::string handshake() {
    std::string client_error = "not run", server_error = "not run";
    asio::co_spawn(io_, [&]() -> asio::awaitable<void> {
      auto r = co_await client_->handshake("localhost");
      client_error = r ? "" : r.error().message;
    }, asio::detached);
    asio::co_spawn(io_, [&]() -> asio::awaitable<void> {
      auto r = co_await server_->accept();
      server_error = r ? "" : r.error().message;
      if (!r) server_->close();
    }, asio::detached);
    io_.run();
    io_.restart();
    if (client_error.empty()) {
      EXPECT_EQ(server_error, "");
    }
    return client_error;
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    std::optional<T> out;
    asio::co_spawn(io_, std::move(task), [&](std::exception_ptr e, T value) {
      if (e) std::rethrow_exception(e);
      out.emplace(std::move(value));
    });
    io_.run();
    io_.restart();
    return std::move(*out);
  }

  static asio::awaitable<std::string> read_text(TlsByteStream& stream) {
    std::array<std::uint8_t, 64> buffer{};
    auto n = co_await stream.read_some(buffer);
    if (!n) co_return "error " + n.error().message;
    co_return text_of(std::span(buffer).first(*n));
  }

  // The client's task and the server's, each on a strand of its own, on an
  // executor run by four threads. False when they do not both end within
  // the bound: the executor is stopped then, so a stall fails the test
  // rather than hanging it.
  template <class Client, class Server>
  bool run_on_four_threads(Client client, Server server) {
    std::promise<void> both;
    std::atomic<int> ended = 0;
    auto end_one = [&](std::exception_ptr) {
      if (++ended == 2) both.set_value();
    };
    asio::co_spawn(asio::make_strand(io_), std::move(client), end_one);
    asio::co_spawn(asio::make_strand(io_), std::move(server), end_one);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io_.run(); });
    const bool finished = both.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!finished) io_.stop();
    for (auto& thread : threads) thread.join();
    io_.restart();
    return finished;
  }

  static inline Certificates* certs_ = nullptr;
  asio::io_context io_;
  std::optional<TlsByteStream> client_, server_;
};

TEST_F(TlsStream, HandshakeChecksTheCertificate) {
  connect(false);
  EXPECT_NE(handshake().find("certificate verify failed"), std::string::npos);
  connect(true);
  EXPECT_EQ(handshake(), "");
}

// Each end writes 8 MiB while reading the other's 8 MiB: writes fill the
// socket's buffer and wait, reads wait for records, one of each at a time on
// one session, and every byte arrives in order.
TEST_F(TlsStream, BothWaysAtOnceThroughFullSocketBuffers) {
  connect();
  ASSERT_EQ(handshake(), "");
  constexpr std::size_t SIZE = 8u << 20;
  const auto up = pattern(SIZE, 1), down = pattern(SIZE, 2);
  std::vector<std::uint8_t> got_up, got_down;
  std::vector<std::string> errors;
  auto send = [&](TlsByteStream& s, const std::vector<std::uint8_t>& bytes) -> asio::awaitable<void> {
    auto r = co_await stream::write_all(s, bytes);
    if (!r) errors.push_back(r.error().message);
  };
  auto receive = [&](TlsByteStream& s, std::vector<std::uint8_t>& into) -> asio::awaitable<void> {
    std::vector<std::uint8_t> buffer(40000);  // not a record's multiple
    while (into.size() < SIZE) {
      auto n = co_await s.read_some(buffer);
      if (!n || *n == 0) {
        errors.push_back(n ? "early end" : n.error().message);
        co_return;
      }
      into.insert(into.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
    }
  };
  asio::co_spawn(io_, send(*client_, up), asio::detached);
  asio::co_spawn(io_, send(*server_, down), asio::detached);
  asio::co_spawn(io_, receive(*server_, got_up), asio::detached);
  asio::co_spawn(io_, receive(*client_, got_down), asio::detached);
  io_.run();
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_TRUE(got_up == up);
  EXPECT_TRUE(got_down == down);
}

// Sessions on an executor run by four threads, each session on its strand:
// handshakes and transfers both ways through small, full socket buffers,
// round after round, while other threads poll the same sockets. Each round
// must end; one that stalls (a wakeup taken by another thread's poll) is
// caught by the watchdog rather than hanging the run.
TEST_F(TlsStream, EveryRoundEndsOnAnExecutorRunByFourThreads) {
  using namespace asio::experimental::awaitable_operators;
  constexpr std::size_t SIZE = 512u << 10;
  const auto up = pattern(SIZE, 5), down = pattern(SIZE, 6);
  for (int round = 0; round < 60; ++round) {
    connect(true, 8192);
    std::mutex mutex;
    std::vector<std::string> errors;
    auto fail = [&](std::string what) {
      std::lock_guard lock(mutex);
      errors.push_back(std::move(what));
    };
    auto send = [&](TlsByteStream& s, const std::vector<std::uint8_t>& bytes) -> asio::awaitable<void> {
      auto r = co_await stream::write_all(s, bytes);
      if (!r) fail(r.error().message);
    };
    auto receive = [&](TlsByteStream& s, const std::vector<std::uint8_t>& expected) -> asio::awaitable<void> {
      std::vector<std::uint8_t> got, buffer(10000);
      while (got.size() < SIZE) {
        auto n = co_await s.read_some(buffer);
        if (!n || *n == 0) co_return fail(n ? "early end" : n.error().message);
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
      }
      if (got != expected) fail("bytes differ");
    };
    const bool finished = run_on_four_threads(
        [&]() -> asio::awaitable<void> {
          if (auto r = co_await client_->handshake("localhost"); !r) co_return fail(r.error().message);
          co_await (send(*client_, up) && receive(*client_, down));
        },
        [&]() -> asio::awaitable<void> {
          if (auto r = co_await server_->accept(); !r) co_return fail(r.error().message);
          co_await (send(*server_, down) && receive(*server_, up));
        });
    ASSERT_TRUE(finished) << "round " << round << " stalled";
    ASSERT_TRUE(errors.empty()) << "round " << round << ": " << errors[0];
  }
}

// Many small messages both ways on an executor run by four threads, round
// after round: the client sends each message and reads the server's answer
// before the next, so nearly every read waits for the socket and is woken
// while other threads poll it. Each round must end: a wakeup lost to
// another thread's poll stalls it, and the watchdog fails the round.
TEST_F(TlsStream, SmallMessagesBackAndForthOnAnExecutorRunByFourThreads) {
  constexpr int ROUNDS = 200, MESSAGES = 25;
  for (int round = 0; round < ROUNDS; ++round) {
    connect();
    std::mutex mutex;
    std::vector<std::string> errors;
    auto fail = [&](std::string what) {
      std::lock_guard lock(mutex);
      errors.push_back(std::move(what));
    };
    // Message i is i % 200 + 1 bytes of the value i.
    auto message = [](int i) {
      return std::vector<std::uint8_t>(static_cast<std::size_t>(i % 200 + 1), static_cast<std::uint8_t>(i));
    };
    // Reads exactly `into.size()` bytes.
    auto read_exactly = [](TlsByteStream& s, std::vector<std::uint8_t>& into) -> asio::awaitable<std::string> {
      for (std::size_t got = 0; got < into.size();) {
        auto n = co_await s.read_some(std::span(into).subspan(got));
        if (!n) co_return n.error().message;
        if (*n == 0) co_return "early end";
        got += *n;
      }
      co_return "";
    };
    const bool finished = run_on_four_threads(
        [&]() -> asio::awaitable<void> {
          if (auto r = co_await client_->handshake("localhost"); !r) co_return fail(r.error().message);
          for (int i = 0; i < MESSAGES; ++i) {
            const auto sent = message(i);
            if (auto w = co_await stream::write_all(*client_, sent); !w) co_return fail(w.error().message);
            std::vector<std::uint8_t> answer(sent.size());
            if (auto e = co_await read_exactly(*client_, answer); !e.empty()) co_return fail("client: " + e);
            for (auto& byte : answer) byte = static_cast<std::uint8_t>(~byte);
            if (answer != sent) co_return fail("answer " + std::to_string(i) + " differs");
          }
        },
        [&]() -> asio::awaitable<void> {
          if (auto r = co_await server_->accept(); !r) co_return fail(r.error().message);
          for (int i = 0; i < MESSAGES; ++i) {
            std::vector<std::uint8_t> got(message(i).size());
            if (auto e = co_await read_exactly(*server_, got); !e.empty()) co_return fail("server: " + e);
            for (auto& byte : got) byte = static_cast<std::uint8_t>(~byte);
            if (auto w = co_await stream::write_all(*server_, got); !w) co_return fail(w.error().message);
          }
        });
    ASSERT_TRUE(finished) << "round " << round << " stalled";
    ASSERT_TRUE(errors.empty()) << "round " << round << ": " << errors[0];
  }
}

// The server asks for the client's certificate after the handshake and
// sends "ping" while the client's 4 MiB write stands in full socket buffers,
// and it reads nothing until the client has read the ping. The client's
// read answers the request (OpenSSL writes the answer inside that read) and
// returns the ping at once: the answer waits behind the bytes already
// written, in order, rather than holding the read. The server then gets
// every byte, and the answer among them.
TEST_F(TlsStream, AReadThatWritesIsNotHeldBehindAStalledWrite) {
  connect(true, 8192);
  SSL_set_post_handshake_auth(client_->native_handle(), 1);
  ASSERT_EQ(handshake(), "");
  constexpr std::size_t SIZE = 4u << 20;
  const auto up = pattern(SIZE, 7);
  std::vector<std::string> seen;
  asio::steady_timer pinged(io_);
  pinged.expires_after(std::chrono::seconds(20));  // bounds the failing case only
  asio::co_spawn(io_, [&]() -> asio::awaitable<void> {
    auto w = co_await stream::write_all(*client_, up);
    if (!w) seen.push_back("client write: " + w.error().message);
  }, asio::detached);
  asio::co_spawn(io_, [&]() -> asio::awaitable<void> {
    seen.push_back("client read " + co_await read_text(*client_));
    pinged.cancel();
  }, asio::detached);
  asio::co_spawn(io_, [&]() -> asio::awaitable<void> {
    SSL_set_verify(server_->native_handle(), SSL_VERIFY_PEER, nullptr);
    EXPECT_EQ(SSL_verify_client_post_handshake(server_->native_handle()), 1);
    const std::string ping = "ping";
    (void)co_await stream::write_all(*server_, std::span(reinterpret_cast<const std::uint8_t*>(ping.data()), 4));
    auto [ec] = co_await pinged.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!ec) {
      seen.push_back("the client's read is held");
      client_->close();
      server_->close();
      co_return;
    }
    std::vector<std::uint8_t> got(SIZE);
    for (std::size_t at = 0; at < got.size();) {
      auto n = co_await server_->read_some(std::span(got).subspan(at));
      if (!n || *n == 0) {
        seen.push_back(n ? "server read: early end" : "server read: " + n.error().message);
        co_return;
      }
      at += *n;
    }
    seen.push_back(got == up ? "server read all" : "server read other bytes");
    // A new request is refused while the last one waits for its answer.
    seen.push_back(SSL_verify_client_post_handshake(server_->native_handle()) == 1 ? "answered" : "not answered");
  }, asio::detached);
  io_.run();
  EXPECT_EQ(seen, (std::vector<std::string>{"client read ping", "server read all", "answered"}));
}

// A closed stream fails every later call, whether closed idle or while a
// write waits for the socket, and never reaches the file that took the
// closed socket's descriptor number.
TEST_F(TlsStream, ClosedStreamFailsAndLeavesAReusedDescriptorAlone) {
  for (const bool writing : {false, true}) {
    SCOPED_TRACE(writing ? "closed while a write waits" : "closed idle");
    connect(true, 8192);
    ASSERT_EQ(handshake(), "");
    std::vector<std::string> seen;
    const auto big = pattern(4u << 20, 8);
    if (writing) {
      asio::co_spawn(io_, [&]() -> asio::awaitable<void> {
        auto w = co_await stream::write_all(*client_, big);
        seen.push_back(w ? "write done" : "write failed");
      }, asio::detached);
    }
    asio::co_spawn(io_, [&]() -> asio::awaitable<void> {
      client_->close();
      co_return;
    }, asio::detached);
    io_.run();
    io_.restart();
    // The lowest free number goes to the next new file: the closed socket's.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    const auto after = run([&]() -> asio::awaitable<std::vector<std::string>> {
      std::vector<std::string> out;
      const std::string x = "x";
      auto w = co_await client_->write_some(std::span(reinterpret_cast<const std::uint8_t*>(x.data()), 1));
      out.push_back(w ? "write done" : "write failed");
      auto f = co_await client_->flush();
      out.push_back(f ? "flush done" : "flush failed");
      co_return out;
    }());
    for (auto& line : after) seen.push_back(line);
    std::uint8_t probe[64];
    const auto reached = ::recv(pair[1], probe, sizeof probe, 0);
    ::close(pair[0]);
    ::close(pair[1]);
    EXPECT_LT(reached, 0) << "bytes reached the reused descriptor";
    std::vector<std::string> expected{"write failed", "flush failed"};
    if (writing) expected.insert(expected.begin(), "write failed");
    EXPECT_EQ(seen, expected);
  }
}

// A write that fits the socket's buffer, and a read of records already
// arrived, finish before anything queued on the executor runs.
TEST_F(TlsStream, ReadyCallsFinishWithoutWaitingOnTheExecutor) {
  connect();
  ASSERT_EQ(handshake(), "");
  std::vector<std::string> seen;
  run([&]() -> asio::awaitable<bool> {
    const std::string hello = "hello";
    asio::post(io_, [&] { seen.push_back("posted"); });
    auto w = co_await client_->write_some(std::span(reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size()));
    seen.push_back(w ? "wrote " + std::to_string(*w) : w.error().message);
    asio::post(io_, [&] { seen.push_back("posted"); });
    seen.push_back("read " + co_await read_text(*server_));
    co_return true;
  }());
  io_.run();
  EXPECT_EQ(seen, (std::vector<std::string>{"wrote 5", "read hello", "posted", "posted"}));
}

// A read given up at its deadline leaves the session whole: the next read
// gets what the peer sends later.
TEST_F(TlsStream, TimedOutReadKeepsTheSession) {
  connect();
  ASSERT_EQ(handshake(), "");
  const auto got = run([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    auto first = co_await timeout(50, read_text(*client_));
    seen.push_back(first ? *first : std::string(first.error().message()));
    const std::string late = "late";
    auto w = co_await stream::write_all(*server_, std::span(reinterpret_cast<const std::uint8_t*>(late.data()), 4));
    if (!w) seen.push_back(w.error().message);
    seen.push_back(co_await read_text(*client_));
    co_return seen;
  }());
  EXPECT_EQ(got, (std::vector<std::string>{"deadline has elapsed", "late"}));
}

// The peer's end after its last bytes, with close_notify or without, is the
// end of the stream (a read of 0).
TEST_F(TlsStream, PeerEndIsTheEndOfTheStream) {
  for (const bool notify : {true, false}) {
    connect();
    ASSERT_EQ(handshake(), "");
    const auto got = run([&]() -> asio::awaitable<std::vector<std::string>> {
      const std::string bye = "bye";
      (void)co_await stream::write_all(*server_, std::span(reinterpret_cast<const std::uint8_t*>(bye.data()), 3));
      if (notify) {
        EXPECT_GE(SSL_shutdown(server_->native_handle()), 0);
      }
      server_->close();
      std::vector<std::string> seen;
      seen.push_back(co_await read_text(*client_));
      seen.push_back(co_await read_text(*client_));
      co_return seen;
    }());
    EXPECT_EQ(got, (std::vector<std::string>{"bye", ""})) << "close_notify " << notify;
  }
}

// Writing on after the peer has gone ends in an error, not a signal, and
// the stream stays failed.
TEST_F(TlsStream, WriteToAGonePeerFails) {
  connect();
  ASSERT_EQ(handshake(), "");
  server_.reset();
  const auto error = run([&]() -> asio::awaitable<std::string> {
    const auto block = pattern(64u << 10, 3);
    for (int i = 0; i < 1000; ++i) {
      auto r = co_await stream::write_all(*client_, block);
      if (r) continue;
      // What failed stays failed: a flush or a later write does not report
      // success for bytes that never left.
      auto f = co_await client_->flush();
      auto again = co_await stream::write_all(*client_, std::span(block).first(10));
      co_return std::string(f ? "flush done" : "flush failed") + (again ? ", write done" : ", write failed");
    }
    co_return std::string("all written");
  }());
  EXPECT_EQ(error, "flush failed, write failed");
}

}  // namespace
}  // namespace zqp_common::tls

// Loopback servers for the NAT and latency tests, each on a thread of its
// own: rendezvous listeners that answer NAT-test requests, and an HTTP
// CONNECT proxy that holds each tunnel back by a per-target delay.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include "rendezvous/rendezvous_message.h"
#include "stream.h"
#include "support/server_thread.h"

namespace probe_test {

namespace asio = boost::asio;
using Tcp = asio::ip::tcp;
using zqp_common::rendezvous::RendezvousMessage;

using qexa_test::ServerThread;

// How a rendezvous listener answers one NAT-test request.
enum class NatReply {
  SourcePort,           // the source port it saw
  SourcePortPlusOne,    // a different port
  KeyExchangeThenPort,  // a key exchange first, then the source port
  TwoKeyExchanges,      // two key exchanges, then the source port
  Close,                // closes without an answer
};

// Two listeners on adjacent ports P-1 and P of 127.0.0.1.
class NatServers {
 public:
  NatServers(NatReply upper, NatReply lower) {
    for (int attempt = 0; attempt < 50 && !lower_; ++attempt) {
      auto up = std::make_unique<Tcp::acceptor>(server_.io, Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      const auto port = up->local_endpoint().port();
      auto down = std::make_unique<Tcp::acceptor>(server_.io);
      boost::system::error_code ec;
      down->open(Tcp::v4());
      down->bind(Tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port - 1)), ec);
      if (ec) continue;
      down->listen();
      upper_ = std::move(up);
      lower_ = std::move(down);
    }
    EXPECT_TRUE(lower_) << "no two adjacent free ports";
    asio::co_spawn(server_.io, serve(*upper_, upper), asio::detached);
    asio::co_spawn(server_.io, serve(*lower_, lower), asio::detached);
  }

  ~NatServers() { server_.stop(); }
  std::string rendezvous() const { return "127.0.0.1:" + std::to_string(upper_->local_endpoint().port()); }
  int requests() const { return requests_; }
  int last_serial() const { return serial_; }
  std::vector<int> source_ports() const {
    std::lock_guard lock(mutex_);
    return source_ports_;
  }

 private:
  asio::awaitable<void> serve(Tcp::acceptor& acceptor, NatReply reply) {
    while (true) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(acceptor.get_executor(), answer(std::move(socket), reply), asio::detached);
    }
  }

  asio::awaitable<void> answer(Tcp::socket socket, NatReply reply) {
    const int seen = socket.remote_endpoint().port();
    const auto local = socket.local_endpoint();
    zqp_common::stream::FramedTcpStream framed(std::make_unique<zqp_common::stream::TcpByteStream>(std::move(socket)),
                                               local);
    auto frame = co_await framed.next_frame();
    if (!frame || !*frame) co_return;
    auto message = RendezvousMessage::parse((*frame)->span());
    if (!message || !message->get<zqp_common::rendezvous::NatTestRequest>()) co_return;
    ++requests_;
    serial_ = message->get<zqp_common::rendezvous::NatTestRequest>()->serial;
    {
      std::lock_guard lock(mutex_);
      source_ports_.push_back(seen);
    }
    if (reply == NatReply::Close) co_return;
    auto send = [&](const RendezvousMessage& m) { return framed.send_frame(zqp_common::Bytes(*m.encode())); };
    if (reply == NatReply::KeyExchangeThenPort || reply == NatReply::TwoKeyExchanges)
      (void)co_await send(RendezvousMessage(zqp_common::rendezvous::KeyExchange{}));
    if (reply == NatReply::TwoKeyExchanges)
      (void)co_await send(RendezvousMessage(zqp_common::rendezvous::KeyExchange{}));
    zqp_common::rendezvous::NatTestResponse response;
    response.port = seen + (reply == NatReply::SourcePortPlusOne ? 1 : 0);
    (void)co_await send(RendezvousMessage(response));
    (void)co_await framed.next_frame();  // until the client closes
  }

  ServerThread server_;
  std::unique_ptr<Tcp::acceptor> upper_;
  std::unique_ptr<Tcp::acceptor> lower_;
  std::atomic<int> requests_{0};
  std::atomic<int> serial_{0};
  mutable std::mutex mutex_;
  std::vector<int> source_ports_;
};

// A listener that accepts and holds connections.
class Listener {
 public:
  explicit Listener(asio::io_context& io) : acceptor_(io, Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(io, run(), asio::detached);
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::awaitable<void> run() {
    while (true) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      held_.push_back(std::move(socket));
    }
  }
  Tcp::acceptor acceptor_;
  std::vector<Tcp::socket> held_;
};

// HTTP CONNECT proxy on 127.0.0.1: connects to the requested loopback target
// for real, answers 502 when that fails, else waits the target's delay and
// answers 200.
class DelayingProxy {
 public:
  explicit DelayingProxy(asio::io_context& io, std::map<std::uint16_t, std::chrono::milliseconds> delays)
      : acceptor_(io, Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), delays_(std::move(delays)) {
    asio::co_spawn(io, run(), asio::detached);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

 private:
  asio::awaitable<void> run() {
    while (true) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(acceptor_.get_executor(), tunnel(std::move(socket)), asio::detached);
    }
  }
  asio::awaitable<void> tunnel(Tcp::socket client) {
    std::string head;
    auto [ec, n] = co_await asio::async_read_until(client, asio::dynamic_buffer(head), "\r\n\r\n",
                                                   asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    // "CONNECT 127.0.0.1:PORT HTTP/1.1"
    const auto colon = head.find(':');
    const auto space = head.find(' ', colon);
    const auto port = static_cast<std::uint16_t>(std::stoi(head.substr(colon + 1, space - colon - 1)));
    Tcp::socket target(acceptor_.get_executor());
    auto [cec] = co_await target.async_connect(Tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                               asio::as_tuple(asio::use_awaitable));
    std::string reply = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
    if (!cec) {
      asio::steady_timer wait(acceptor_.get_executor(), delays_[port]);
      co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
      reply = "HTTP/1.1 200 Connection established\r\n\r\n";
    }
    co_await asio::async_write(client, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
    char byte;
    co_await client.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
  }
  Tcp::acceptor acceptor_;
  std::map<std::uint16_t, std::chrono::milliseconds> delays_;
};

// Declared after the servers on `thread`: stops it before they go away.
struct StopFirst {
  ServerThread& thread;
  ~StopFirst() { thread.stop(); }
};

// A loopback port that nobody listens on.
inline std::uint16_t closed_port() {
  asio::io_context io;
  Tcp::acceptor a(io, Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

}  // namespace probe_test

// Beast WebSocket servers on 127.0.0.1 (plain or TLS) and an HTTP CONNECT
// relay for the client tests, each served by a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "support/server_thread.h"

namespace ws_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using Tcp = asio::ip::tcp;
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using qexa_test::ServerThread;

enum class Mode {
  Echo,       // greets with the text "hello", then echoes each message after a ping
  Redirect,   // answers the upgrade with 301
  NotFound,   // answers the upgrade with 404
  Silent,     // accepts TCP and never answers
};

class WsServer {
 public:
  // With `cert`/`key` the server speaks TLS first.
  WsServer(Mode mode, std::string cert = {}, std::string key = {})
      : mode_(mode), acceptor_(thread_.io, Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    if (!cert.empty()) {
      tls_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
      tls_->use_certificate_chain_file(cert);
      tls_->use_private_key_file(key, asio::ssl::context::pem);
    }
    asio::co_spawn(thread_.io, run(), asio::detached);
  }
  ~WsServer() { thread_.stop(); }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string url(std::string_view path = "/ws/id") const {
    return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) + std::string(path);
  }
  int upgrades() const { return upgrades_; }
  std::string last_target() const {
    std::lock_guard lock(mutex_);
    return target_;
  }

 private:
  asio::awaitable<void> run() {
    while (true) {
      auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
      if (ec) co_return;
      asio::co_spawn(acceptor_.get_executor(), serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(Tcp::socket socket) {
    if (mode_ == Mode::Silent) {
      std::array<char, 512> b;
      while (true) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(b), use_tuple);
        if (ec) co_return;
      }
    }
    if (!tls_) {
      co_await session(beast::tcp_stream(std::move(socket)));
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> ssl(beast::tcp_stream(std::move(socket)), *tls_);
    auto [ec] = co_await ssl.async_handshake(asio::ssl::stream_base::server, use_tuple);
    if (ec) co_return;
    co_await session(std::move(ssl));
  }

  template <class Next>
  asio::awaitable<void> session(Next next) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    auto [rec, rn] = co_await http::async_read(next, buffer, request, use_tuple);
    if (rec) co_return;
    {
      std::lock_guard lock(mutex_);
      target_ = std::string(request.target());
    }
    if (mode_ == Mode::Redirect || mode_ == Mode::NotFound) {
      http::response<http::string_body> refusal(
          mode_ == Mode::Redirect ? http::status::moved_permanently : http::status::not_found, 11);
      if (mode_ == Mode::Redirect) refusal.set(http::field::location, "http://127.0.0.1/elsewhere");
      refusal.prepare_payload();
      co_await http::async_write(next, refusal, use_tuple);
      co_return;
    }
    websocket::stream<Next> ws(std::move(next));
    auto [aec] = co_await ws.async_accept(request, use_tuple);
    if (aec) co_return;
    ++upgrades_;
    ws.text(true);
    co_await ws.async_write(asio::buffer(std::string("hello")), use_tuple);
    while (true) {
      beast::flat_buffer message;
      auto [ec, n] = co_await ws.async_read(message, use_tuple);
      if (ec) co_return;
      co_await ws.async_ping({}, use_tuple);
      ws.binary(ws.got_binary());
      co_await ws.async_write(message.data(), use_tuple);
    }
  }

  ServerThread thread_;
  Mode mode_;
  Tcp::acceptor acceptor_;
  std::unique_ptr<asio::ssl::context> tls_;
  std::atomic<int> upgrades_{0};
  mutable std::mutex mutex_;
  std::string target_;
};

// A plain WebSocket server on 127.0.0.1 that runs `script` on every upgraded
// connection and counts the sessions that ended (the script returned).
class WsPeer {
 public:
  using Socket = websocket::stream<beast::tcp_stream>;
  using Script = std::function<asio::awaitable<void>(Socket&)>;

  explicit WsPeer(Script script)
      : script_(std::move(script)), acceptor_(thread_.io, Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(thread_.io, run(), asio::detached);
  }
  // Ends every connection on the server's thread before stopping it, so no
  // coroutine is destroyed while it still waits on its socket.
  ~WsPeer() {
    std::promise<void> closed;
    asio::post(thread_.io, [&] {
      acceptor_.close();
      for (auto* ws : open_) beast::get_lowest_layer(*ws).close();
      closed.set_value();
    });
    closed.get_future().wait();
    for (int i = 0; i < 200 && ended_ < started_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    thread_.stop();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port()) + "/ws/id"; }
  int ended() const { return ended_; }

 private:
  asio::awaitable<void> run() {
    while (true) {
      auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
      if (ec) co_return;
      asio::co_spawn(acceptor_.get_executor(), serve(std::move(socket)), asio::detached);
    }
  }
  asio::awaitable<void> serve(Tcp::socket socket) {
    ++started_;
    Socket ws(beast::tcp_stream(std::move(socket)));
    open_.insert(&ws);
    ws.read_message_max(256u << 20);
    auto [ec] = co_await ws.async_accept(use_tuple);
    if (!ec) co_await script_(ws);
    open_.erase(&ws);
    ++ended_;
  }

  ServerThread thread_;
  Script script_;
  Tcp::acceptor acceptor_;
  std::set<Socket*> open_;  // used on the server's thread only
  std::atomic<int> started_{0};
  std::atomic<int> ended_{0};
};

// HTTP CONNECT proxy that relays bytes both ways.
class RelayProxy {
 public:
  RelayProxy() : acceptor_(thread_.io, Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(thread_.io, run(), asio::detached);
  }
  ~RelayProxy() { thread_.stop(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  int tunnels() const { return tunnels_; }

 private:
  asio::awaitable<void> run() {
    while (true) {
      auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
      if (ec) co_return;
      asio::co_spawn(acceptor_.get_executor(), tunnel(std::make_shared<Tcp::socket>(std::move(socket))),
                     asio::detached);
    }
  }
  static asio::awaitable<void> pipe(std::shared_ptr<Tcp::socket> from, std::shared_ptr<Tcp::socket> to) {
    std::array<char, 4096> buf;
    while (true) {
      auto [ec, n] = co_await from->async_read_some(asio::buffer(buf), use_tuple);
      if (ec) break;
      auto [wec, wn] = co_await asio::async_write(*to, asio::buffer(buf.data(), n), use_tuple);
      if (wec) break;
    }
    boost::system::error_code ignored;
    to->shutdown(Tcp::socket::shutdown_send, ignored);
  }
  asio::awaitable<void> tunnel(std::shared_ptr<Tcp::socket> client) {
    std::string head;
    auto [ec, n] = co_await asio::async_read_until(*client, asio::dynamic_buffer(head), "\r\n\r\n", use_tuple);
    if (ec) co_return;
    const auto colon = head.find(':', 8);
    const auto space = head.find(' ', colon);
    const auto port = static_cast<std::uint16_t>(std::stoi(head.substr(colon + 1, space - colon - 1)));
    auto target = std::make_shared<Tcp::socket>(acceptor_.get_executor());
    auto [cec] = co_await target->async_connect(Tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), use_tuple);
    const std::string reply = cec ? "HTTP/1.1 502 Bad Gateway\r\n\r\n" : "HTTP/1.1 200 Connection established\r\n\r\n";
    co_await asio::async_write(*client, asio::buffer(reply), use_tuple);
    if (cec) co_return;
    ++tunnels_;
    if (head.size() > n) co_await asio::async_write(*target, asio::buffer(head.data() + n, head.size() - n), use_tuple);
    asio::co_spawn(acceptor_.get_executor(), pipe(client, target), asio::detached);
    co_await pipe(target, client);
  }

  ServerThread thread_;
  Tcp::acceptor acceptor_;
  std::atomic<int> tunnels_{0};
};

}  // namespace ws_test

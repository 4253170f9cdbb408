// Loopback servers, child proxies and a throwaway CA for tests that talk to
// servers of their own on 127.0.0.1.
#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace connect_test {

namespace asio = boost::asio;
using Tcp = asio::ip::tcp;
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// One io_context that runs a client task to its end while servers spawned
// on it keep running; they stop with the context.
class Loop {
 public:
  template <class T>
  T run(asio::awaitable<T> task) {
    std::optional<T> out;
    std::exception_ptr error;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
      if (e) error = e;
      else out.emplace(std::move(value));
      io.stop();
    });
    io.restart();
    io.run();
    if (error) std::rethrow_exception(error);
    return std::move(*out);
  }
  asio::io_context io;
};

using Handler = std::function<asio::awaitable<void>(Tcp::socket)>;

// Accepts on 127.0.0.1 (or ::1) and runs `handler` for each connection.
class Server {
 public:
  Server(asio::io_context& io, Handler handler, const char* address = "127.0.0.1", int backlog = 16)
      : acceptor_(io) {
    const Tcp::endpoint at(asio::ip::make_address(address), 0);
    acceptor_.open(at.protocol());
    acceptor_.bind(at);
    acceptor_.listen(backlog);
    asio::co_spawn(io, serve(std::move(handler)), asio::detached);
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  Tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
  int connections() const { return *connections_; }

 private:
  asio::awaitable<void> serve(Handler handler) {
    auto count = connections_;
    while (true) {
      auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
      if (ec) co_return;
      ++*count;
      asio::co_spawn(acceptor_.get_executor(), handler(std::move(socket)), asio::detached);
    }
  }
  Tcp::acceptor acceptor_;
  std::shared_ptr<int> connections_ = std::make_shared<int>(0);
};

template <class S>
asio::awaitable<void> echo(S& stream) {
  std::array<char, 4096> buffer;
  while (true) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer), use_tuple);
    if (ec) co_return;
    auto [wec, w] = co_await asio::async_write(stream, asio::buffer(buffer.data(), n), use_tuple);
    if (wec) co_return;
  }
}

inline Handler echo_handler() {
  return [](Tcp::socket socket) -> asio::awaitable<void> { co_await echo(socket); };
}

// A loopback port held bound but not listening, for as long as this lives:
// a connect to it is refused, and no other program (a test running beside)
// can start listening there meanwhile.
class RefusingPort {
 public:
  RefusingPort() : socket_(io_) {
    socket_.open(Tcp::v4());
    socket_.bind(Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  }
  std::uint16_t port() const { return socket_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  Tcp::socket socket_;
};

// A port that was free a moment ago, for programs that take a port number.
inline std::uint16_t free_port() {
  asio::io_context io;
  Tcp::acceptor a(io, Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

inline bool accepts(std::uint16_t port) {
  asio::io_context io;
  Tcp::socket s(io);
  boost::system::error_code ec;
  s.connect(Tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  return !ec;
}

// A program started for the test and stopped with it.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Waits until something listens on `port` (at most about 5 s).
inline bool wait_listening(std::uint16_t port) {
  for (int i = 0; i < 100; ++i) {
    if (accepts(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A throwaway CA and a server certificate for localhost and 127.0.0.1.
struct Certificates {
  qexa_test::TempDir dir;
  std::filesystem::path ca, key, cert, self_key, self_cert, empty_bundle;

  Certificates() {
    const auto p = [&](const char* name) { return (dir.path() / name).string(); };
    ca = p("ca.pem");
    key = p("server.key");
    cert = p("server.pem");
    self_key = p("self.key");
    self_cert = p("self.pem");
    empty_bundle = p("empty.pem");
    qexa_test::write_file(empty_bundle, "");
    qexa_test::write_file(p("san.cnf"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    const auto openssl = [](std::vector<std::string> args) {
      auto out = zqp_common::process::run("openssl", args);
      ASSERT_TRUE(out && out->exit_code == 0) << (out ? out->err : out.error().message);
    };
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             p("ca.key"), "-out", ca.string(), "-subj", "/CN=Qexa Test CA", "-days", "2"});
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(),
             "-out", p("server.csr"), "-subj", "/CN=localhost"});
    openssl({"x509", "-req", "-in", p("server.csr"), "-CA", ca.string(), "-CAkey", p("ca.key"), "-CAcreateserial",
             "-out", cert.string(), "-days", "2", "-extfile", p("san.cnf")});
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             self_key.string(), "-out", self_cert.string(), "-subj", "/CN=localhost", "-days", "2", "-addext",
             "subjectAltName=DNS:localhost,IP:127.0.0.1"});
  }
};

}  // namespace connect_test

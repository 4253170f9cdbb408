// A 256 MiB download from a loopback HTTP server, through the service's
// blocking client and through the curl program, against the same server.
#include "socket_client.h"
#include "zqps_http/http_client.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

// Times one download by two clients, one inside this process and one spawned per iteration, and
// reports bytes per second for each. Both use one BodyServer, created on first use, whose single
// thread finishes a reply before it accepts the next connection. Wall time is measured because
// much of the work happens outside the benchmark's thread.
extern char** environ;

namespace {

constexpr std::size_t BODY = 256u * 1024 * 1024;

// Serves the same body to every connection: one request per connection.
class BodyServer {
 public:
  BodyServer() : chunk_(1 << 20, 'q') {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays zero, so the kernel picks a free one; getsockname below reads it back for
    // url().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~BodyServer() {
    // On Linux, shutting down the listening socket wakes a blocked accept with an error, which
    // ends serve() and lets the join return.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big"; }

 private:
  void serve() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      std::string head;
      // The request head may arrive in pieces, so reading goes on until its blank line.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(BODY) +
                                "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
      bool ok = ::write(c, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
      for (std::size_t sent = 0; ok && sent < BODY;) {
        // A write may take only part of the chunk. The next starts again at the chunk's beginning,
        // which works because all its bytes are equal; min keeps the total from passing
        // Content-Length.
        const ssize_t n = ::write(c, chunk_.data(), std::min(chunk_.size(), BODY - sent));
        ok = n > 0;
        if (ok) sent += static_cast<std::size_t>(n);
      }
      ::close(c);
    }
  }
  std::string chunk_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

BodyServer& server() {
  static BodyServer s;
  return s;
}

void BM_BlockingClientDownload(benchmark::State& state) {
  // Supplies no proxy, matching curl's --noproxy below, so both clients connect straight to
  // loopback.
  zqp_common::socket_client::set_proxy_source([] { return std::optional<zqp_common::config::Socks5Server>(); });
  const auto client = libkelvoran::zqps_http::http_client::create_blocking_client(zqp_common::tls::TlsType::Plain, false);
  for (auto _ : state) {
    std::size_t received = 0;
    libkelvoran::zqps_http::http_client::Request get;
    get.url = server().url();
    get.sink = [&](std::string_view chunk) {
      received += chunk.size();
      return true;
    };
    auto r = client.send(get);
    // A send that reports success but delivers a short body also counts as failed.
    if (!r || received != BODY) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BODY));
}
BENCHMARK(BM_BlockingClientDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlProgramDownload(benchmark::State& state) {
  const std::string url = server().url();
  for (auto _ : state) {
    std::vector<std::string> args = {"curl", "-s", "--noproxy", "*", "-o", "/dev/null", url};
    // These pointers refer into args, which must stay unchanged until the spawn; a null ends the
    // list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    // A nonzero status covers both an error exit and death by a signal. Starting the curl process
    // is part of the measured time.
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0 || ::waitpid(pid, &status, 0) < 0 ||
        status != 0) {
      state.SkipWithError("curl failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BODY));
}
BENCHMARK(BM_CurlProgramDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

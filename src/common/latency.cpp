#include "common/latency.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "config/config2.h"
#include "log.h"
#include "server_url.h"
#include "socket_client.h"
#include "websocket.h"

namespace libkelvoran::common {

namespace {

constexpr std::string_view TARGET = "libkelvoran::common";

struct Seams {
  std::mutex mutex;
  std::function<void(const std::string&, std::int64_t)> recorder;
  std::function<void(std::function<void()>)> starter;
};
Seams& seams() {
  static auto* s = new Seams();
  return *s;
}

std::atomic<bool>& pass_running() {
  static auto* flag = new std::atomic<bool>(false);
  return *flag;
}

void record(const std::string& server, std::int64_t latency) {
  std::function<void(const std::string&, std::int64_t)> recorder;
  {
    std::lock_guard lock(seams().mutex);
    recorder = seams().recorder;
  }
  if (recorder) recorder(server, latency);
  else zqp_common::config::record_server_latency(server, latency);
}

// Clears the single-flight flag on every way out of a pass.
struct PassGuard {
  ~PassGuard() { pass_running().store(false); }
};

}  // namespace

asio::awaitable<void> measure_server_latency(std::string server) {
  const auto start = std::chrono::steady_clock::now();
  const std::string address = zqp_common::socket_client::add_default_port(server, LATENCY_DEFAULT_PORT);
  // The route every outbound connect takes: WebSocket when the server URL
  // says so, else TCP (through the proxy in force).
  const std::string url = zqp_common::websocket::build_server_url(address);
  bool ok = false;
  if (url.starts_with("ws://") || url.starts_with("wss://")) {
    ok = (co_await zqp_common::websocket::connect_stream(url, LATENCY_CONNECT_TIMEOUT_MS)).has_value();
  } else {
    ok = (co_await zqp_common::socket_client::connect_tcp_local(std::nullopt, address, LATENCY_CONNECT_TIMEOUT_MS))
             .has_value();
  }  // the connection is closed at once
  if (!ok) {
    record(server, -1);
    co_return;
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  record(server, micros > 0 ? micros : 0);
}

asio::awaitable<void> run_latency_pass() {
  const auto servers = zqp_common::config::Config2::get_rendezvous_servers();
  if (servers.size() < MIN_SERVERS_FOR_LATENCY_TEST) co_return;
  const auto executor = co_await asio::this_coro::executor;
  // Every probe runs as its own task; the pass waits for the last of them.
  auto left = std::make_shared<std::size_t>(servers.size());
  auto done = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  for (const auto& server : servers) {
    asio::co_spawn(executor, measure_server_latency(server), [left, done](std::exception_ptr) {
      if (--*left == 0) done->cancel();
    });
  }
  if (*left > 0) {
    boost::system::error_code ec;
    co_await done->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  zqp_common::config::reset_server_latencies();
  co_return;
}

void test_rendezvous_servers() {
  bool expected = false;
  if (!pass_running().compare_exchange_strong(expected, true)) return;  // joins the running pass
  PassGuard guard;
  try {
    asio::io_context io(1);
    asio::co_spawn(io, run_latency_pass(), asio::detached);
    io.run();
  } catch (const std::exception& e) {
    zqp_common::log::error(TARGET, "Failed building the Runtime: {}", e.what());
  }
}

void start_latency_test() {
  if (pass_running().load()) return;
  std::function<void(std::function<void()>)> starter;
  {
    std::lock_guard lock(seams().mutex);
    starter = seams().starter;
  }
  try {
    if (starter) starter(&test_rendezvous_servers);
    else std::thread(&test_rendezvous_servers).detach();
  } catch (const std::exception& e) {
    zqp_common::log::error(TARGET, "failed to spawn thread: {}", e.what());
  }
}

namespace detail {

void set_latency_recorder(std::function<void(const std::string&, std::int64_t)> recorder) {
  std::lock_guard lock(seams().mutex);
  seams().recorder = std::move(recorder);
}
void set_latency_thread_starter(std::function<void(std::function<void()>)> starter) {
  std::lock_guard lock(seams().mutex);
  seams().starter = std::move(starter);
}
bool latency_pass_running() { return pass_running().load(); }

}  // namespace detail

}  // namespace libkelvoran::common

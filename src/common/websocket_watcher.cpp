#include "common/websocket_watcher.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "common/ipv6_probe.h"
#include "config/config2.h"
#include "log.h"
#include "rendezvous/rendezvous_message.h"
#include "server_url.h"
#include "socket_client.h"
#include "stream.h"

namespace libkelvoran::common {

namespace {

using zqp_common::Result;
using zqp_common::config::Config2;
using zqp_common::rendezvous::NatTestRequest;
using zqp_common::rendezvous::NatTestResponse;
using zqp_common::rendezvous::RendezvousMessage;
constexpr std::string_view TARGET = "libkelvoran::common";
constexpr std::chrono::seconds MAX_RETRY_DELAY{300};

struct Seams {
  std::mutex mutex;
  std::function<void(std::string_view, std::function<void()>)> starter;
  std::function<asio::awaitable<void>()> socks_ws;
  std::function<void(std::chrono::seconds)> sleep;
  std::optional<std::string> runtime_failure;
};
Seams& seams() {
  static auto* s = new Seams();
  return *s;
}

std::atomic<bool>& NAT_TEST_RUNNING() {
  static auto* flag = new std::atomic<bool>(false);
  return *flag;
}

struct RunningGuard {
  ~RunningGuard() { NAT_TEST_RUNNING().store(false); }
};

void start_thread(std::string_view name, std::function<void()> body) {
  std::function<void(std::string_view, std::function<void()>)> starter;
  {
    std::lock_guard lock(seams().mutex);
    starter = seams().starter;
  }
  try {
    if (starter) starter(name, std::move(body));
    else std::thread(std::move(body)).detach();
  } catch (const std::exception& e) {
    zqp_common::log::error(TARGET, "failed to spawn thread: {}", e.what());
  }
}

// A single-threaded runtime that could not be built.
struct RuntimeBuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs one task to its end on a single-threaded runtime of its own; what
// the task throws is passed on.
template <class T>
T run_on_own_runtime(asio::awaitable<T> task) {
  std::optional<asio::io_context> io;
  try {
    std::optional<std::string> failure;
    {
      std::lock_guard lock(seams().mutex);
      failure = seams().runtime_failure;
    }
    if (failure) throw std::runtime_error(*failure);
    io.emplace(1);
  } catch (const std::exception& e) {
    throw RuntimeBuildError(e.what());
  }
  auto future = asio::co_spawn(*io, std::move(task), asio::use_future);
  io->run();
  return future.get();
}

asio::awaitable<void> fetch_socks_ws() {
  std::function<asio::awaitable<void>()> fetcher;
  {
    std::lock_guard lock(seams().mutex);
    fetcher = seams().socks_ws;
  }
  if (fetcher) co_await fetcher();
  co_return;
}

void retry_sleep(std::chrono::seconds d) {
  std::function<void(std::chrono::seconds)> sleep;
  {
    std::lock_guard lock(seams().mutex);
    sleep = seams().sleep;
  }
  if (sleep) sleep(d);
  else std::this_thread::sleep_for(d);
}

std::string ip_text(const zqp_common::tcp::Endpoint& e) { return e.address().to_string(); }

}  // namespace

std::string_view nat_type_name(std::int32_t nat_type) {
  switch (nat_type) {
    case zqp_common::config::NAT_ASYMMETRIC:
      return "ASYMMETRIC";
    case zqp_common::config::NAT_SYMMETRIC:
      return "SYMMETRIC";
    default:
      return "UNKNOWN_NAT";
  }
}

std::chrono::seconds next_retry_delay(std::chrono::seconds previous) {
  return std::min(previous * 2 + std::chrono::seconds(1), MAX_RETRY_DELAY);
}

bool plain_tcp_in_use() {
  return !Config2::get_socks() && Config2::get_option("allow-websocket") != "Y";
}

void watch_allow_websocket(bool was_plain_tcp) {
  if (plain_tcp_in_use() == was_plain_tcp) return;
  spawn_network_tests();
}

void spawn_network_tests() {
  start_thread("ipv6-probe", &probe_public_ipv6);
  start_thread("nat-test", &run_nat_test);
}

asio::awaitable<Result<bool>> test_nat_type() {
  zqp_common::log::info(TARGET, "Testing nat ...");
  const auto start = std::chrono::steady_clock::now();
  const std::string target1 = Config2::get_rendezvous_server();
  const std::string targets[2] = {target1, zqp_common::socket_client::shift_port(target1, -1)};
  NatTestRequest nat_request;
  nat_request.serial = Config2::get_serial();
  const RendezvousMessage request(std::move(nat_request));

  std::optional<zqp_common::tcp::Endpoint> local;
  std::int32_t ports[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    auto connected = co_await zqp_common::socket_client::connect_tcp_local(local, targets[i],
                                                                           NAT_TEST_CONNECT_TIMEOUT_MS);
    if (!connected) co_return std::unexpected(connected.error());
    auto& stream = *connected;
    if (i == 0) {
      if (auto* tcp = stream.tcp_transport()) {
        local = tcp->local_address();
        Config2::set_option("local-ip-addr", ip_text(*local));
      }
    }
    auto sent = co_await stream.send(request);
    if (!sent) co_return std::unexpected(sent.error());
    auto answer = co_await zqp_common::stream::next_non_key_exchange_message(stream, std::nullopt);
    if (!answer) break;  // nothing came: the other target is skipped
    if (const auto* response = answer->get<NatTestResponse>()) {
      zqp_common::log::debug(TARGET, "Got nat response from {}: port={}", targets[i], response->port);
      ports[i] = response->port;
    }
  }
  if (ports[0] >= 1 && ports[1] >= 1) {
    const std::int32_t type =
        ports[0] == ports[1] ? zqp_common::config::NAT_ASYMMETRIC : zqp_common::config::NAT_SYMMETRIC;
    Config2::set_nat_type(type);
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    zqp_common::log::info(TARGET, "Tested nat type: {} in {:.3f}s", nat_type_name(type), elapsed.count());
    co_return true;
  }
  co_return false;
}

void run_nat_test() {
  bool expected = false;
  if (!NAT_TEST_RUNNING().compare_exchange_strong(expected, true)) return;
  RunningGuard guard;
  try {
    run_on_own_runtime(fetch_socks_ws());
    if (Config2::get_socks() || Config2::get_option("allow-websocket") == "Y") {
      Config2::set_nat_type(zqp_common::config::NAT_SYMMETRIC);
      return;
    }
    std::chrono::seconds delay{0};
    while (true) {
      auto result = run_on_own_runtime(test_nat_type());
      if (!result) zqp_common::log::error(TARGET, "test nat: {}", result.error().message);
      else if (*result) return;
      if (Config2::get_nat_type() != zqp_common::config::NAT_UNKNOWN) return;
      delay = next_retry_delay(delay);
      retry_sleep(delay);
    }
  } catch (const RuntimeBuildError& e) {
    zqp_common::log::error(TARGET, "Failed building the Runtime: {}", e.what());
  } catch (const std::exception& e) {
    zqp_common::log::error(TARGET, "NAT test failed: {}", e.what());
  }
}

void set_socks_ws_fetcher(std::function<asio::awaitable<void>()> fetcher) {
  std::lock_guard lock(seams().mutex);
  seams().socks_ws = std::move(fetcher);
}

namespace detail {

void set_thread_starter(std::function<void(std::string_view, std::function<void()>)> starter) {
  std::lock_guard lock(seams().mutex);
  seams().starter = std::move(starter);
}
void set_retry_sleep(std::function<void(std::chrono::seconds)> sleep) {
  std::lock_guard lock(seams().mutex);
  seams().sleep = std::move(sleep);
}
bool nat_test_running() { return NAT_TEST_RUNNING().load(); }
void fail_runtime_build(std::optional<std::string> error) {
  std::lock_guard lock(seams().mutex);
  seams().runtime_failure = std::move(error);
}

}  // namespace detail

}  // namespace libkelvoran::common

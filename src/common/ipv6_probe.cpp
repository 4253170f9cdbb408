#include "common/ipv6_probe.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

extern "C" {
#include <stun/stunagent.h>
#include <stun/stunmessage.h>
#include <stun/usages/bind.h>
}

#include <array>
#include <cstring>
#include <memory>
#include <mutex>

#include "log.h"
#include "tcp/connect.h"
#include "timeout.h"
#include "webrtc/ice_servers.h"

namespace libkelvoran::common {

namespace {

using namespace std::chrono_literals;
using zqp_common::fail;
using zqp_common::Result;
constexpr std::string_view TARGET = "libkelvoran::common";
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr auto MIN_PROBE_INTERVAL = 60s;
constexpr auto STUN_BUDGET = 5000ms;
constexpr auto QUERY_LIMIT = 10s;
constexpr auto RETRANSMIT = 1s;
constexpr std::size_t RECEIVE_BUFFER = 256;

struct Seams {
  std::mutex mutex;
  std::optional<Udp::endpoint> destination;
  std::optional<std::chrono::milliseconds> budget;
  std::function<std::chrono::steady_clock::time_point()> clock;
};
Seams& seams() {
  static auto* s = new Seams();
  return *s;
}

struct SharedState {
  std::mutex mutex;
  PublicIpv6State state;
};
SharedState& shared() {
  static auto* s = new SharedState();
  return *s;
}

std::chrono::steady_clock::time_point now() {
  std::function<std::chrono::steady_clock::time_point()> clock;
  {
    std::lock_guard lock(seams().mutex);
    clock = seams().clock;
  }
  return clock ? clock() : std::chrono::steady_clock::now();
}

// The built-in list the WebRTC transport's ICE set-up uses too.
std::vector<std::string> stun_server_urls() { return zqp_common::webrtc::DEFAULT_STUN_SERVERS().urls; }

// A public resolver's address: connecting a UDP socket to it only makes the
// system pick the route and source address; no datagram is sent.
Udp::endpoint local_probe_destination() {
  std::lock_guard lock(seams().mutex);
  if (seams().destination) return *seams().destination;
  return {asio::ip::make_address_v6("2001:4860:4860::8888"), 53};
}

std::chrono::milliseconds stun_budget() {
  std::lock_guard lock(seams().mutex);
  return seams().budget.value_or(STUN_BUDGET);
}

void store_address(Udp::endpoint address) {
  address.port(0);
  std::lock_guard lock(shared().mutex);
  shared().state.public_addr = address;
}

std::string endpoint_text(const Udp::endpoint& e) {
  if (e.address().is_v6()) return fmt::format("[{}]:{}", e.address().to_string(), e.port());
  return fmt::format("{}:{}", e.address().to_string(), e.port());
}

std::string error_text(const boost::system::error_code& ec) { return ec.message(); }

// Sends the request at once and every second, until an answer decides.
asio::awaitable<Result<Udp::endpoint>> binding_transaction(Udp::socket& socket, Udp::endpoint server) {
  StunBinding binding;
  const auto request = binding.request();
  if (request.empty()) co_return fail("failed to build the STUN request");
  std::array<std::uint8_t, RECEIVE_BUFFER> in{};
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    auto [send_ec, sent] = co_await socket.async_send_to(asio::buffer(request.data(), request.size()), server, use_tuple);
    if (send_ec) co_return fail(error_text(send_ec));
    const auto resend_at = std::chrono::steady_clock::now() + RETRANSMIT;
    while (std::chrono::steady_clock::now() < resend_at) {
      using namespace boost::asio::experimental::awaitable_operators;
      timer.expires_at(resend_at);
      Udp::endpoint from;
      auto got = co_await (socket.async_receive_from(asio::buffer(in), from, use_tuple) ||
                           timer.async_wait(use_tuple));
      if (got.index() == 1) break;  // time to send again
      auto [ec, n] = std::get<0>(got);
      if (ec) co_return fail(error_text(ec));
      if (from != server) continue;
      auto answer = binding.read_answer(std::span<const std::uint8_t>(in.data(), n));
      if (answer) co_return std::move(*answer);
    }
  }
}

}  // namespace

struct StunBinding::Impl {
  StunAgent agent;
  StunMessage request;
  std::array<std::uint8_t, 512> bytes{};
  std::size_t size = 0;
};

StunBinding::StunBinding() : impl_(std::make_unique<Impl>()) {
  stun_agent_init(&impl_->agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389,
                  STUN_AGENT_USAGE_ADD_SOFTWARE);
  stun_agent_set_software(&impl_->agent, STUN_SOFTWARE);
  impl_->size = stun_usage_bind_create(&impl_->agent, &impl_->request, impl_->bytes.data(), impl_->bytes.size());
}

StunBinding::~StunBinding() = default;

std::span<const std::uint8_t> StunBinding::request() const { return {impl_->bytes.data(), impl_->size}; }

std::optional<Result<Udp::endpoint>> StunBinding::read_answer(std::span<const std::uint8_t> datagram) {
  StunMessage msg;
  const auto valid = stun_agent_validate(&impl_->agent, &msg, datagram.data(), datagram.size(), nullptr, nullptr);
  if (valid == STUN_VALIDATION_UNMATCHED_RESPONSE) return std::nullopt;
  if (valid != STUN_VALIDATION_SUCCESS) return fail("STUN reply could not be decoded");
  if (stun_message_get_class(&msg) != STUN_RESPONSE) return fail("STUN server answered with an error");
  sockaddr_storage mapped{};
  socklen_t mapped_len = sizeof mapped;
  sockaddr_storage alternate{};
  socklen_t alternate_len = sizeof alternate;
  const auto r = stun_usage_bind_process(&msg, reinterpret_cast<sockaddr*>(&mapped), &mapped_len,
                                         reinterpret_cast<sockaddr*>(&alternate), &alternate_len);
  if (r != STUN_USAGE_BIND_RETURN_SUCCESS) return fail("STUN reply carries no mapped address");
  Udp::endpoint address;
  if (mapped.ss_family == AF_INET6 && mapped_len >= sizeof(sockaddr_in6)) {
    std::memcpy(address.data(), &mapped, sizeof(sockaddr_in6));
  } else if (mapped.ss_family == AF_INET && mapped_len >= sizeof(sockaddr_in)) {
    std::memcpy(address.data(), &mapped, sizeof(sockaddr_in));
  } else {
    return fail("STUN reply carries no mapped address");
  }
  return Result<Udp::endpoint>(address);
}

PublicIpv6State public_ipv6_state() {
  std::lock_guard lock(shared().mutex);
  return shared().state;
}

bool is_public_ipv6(const asio::ip::address_v6& address) {
  if (address.is_unspecified() || address.is_loopback()) return false;
  const auto bytes = address.to_bytes();
  if (bytes[0] == 0xFF) return false;
  return (bytes[0] & 0xE0) == 0x20;
}

asio::awaitable<bool> find_public_ipv6_locally() {
  {
    std::lock_guard lock(shared().mutex);
    const auto t = now();
    auto& last = shared().state.last_probe;
    if (last && std::chrono::duration_cast<std::chrono::seconds>(t - *last) < MIN_PROBE_INTERVAL) co_return false;
    last = t;
  }
  const auto executor = co_await asio::this_coro::executor;
  boost::system::error_code ec;
  Udp::socket socket(executor);
  socket.open(Udp::v6(), ec);
  if (!ec) socket.bind(Udp::endpoint(asio::ip::address_v6::any(), 0), ec);
  if (!ec) socket.connect(local_probe_destination(), ec);
  Udp::endpoint local;
  if (!ec) local = socket.local_endpoint(ec);
  if (ec) {
    zqp_common::log::warn(TARGET, "Failed to bind IPv6 socket: {}", error_text(ec));
  } else if (local.address().is_v6() && is_public_ipv6(local.address().to_v6())) {
    local.port(0);
    store_address(local);
    zqp_common::log::debug(TARGET, "Found public IPv6 address locally: {}", endpoint_text(local));
  }
  socket.close(ec);
  co_return true;
}

asio::awaitable<Result<StunFound>> query_stun_ipv6(std::string server) {
  const auto executor = co_await asio::this_coro::executor;
  boost::system::error_code ec;
  Udp::socket socket(executor);
  socket.open(Udp::v6(), ec);
  if (!ec) socket.bind(Udp::endpoint(asio::ip::address_v6::any(), 0), ec);
  if (ec) co_return fail(error_text(ec));

  const auto host_port = zqp_common::tcp::split_host_port(server);
  if (!host_port) co_return fail(host_port.error().message);
  auto resolved = co_await zqp_common::tcp::resolve(host_port->first, host_port->second);
  if (!resolved) co_return fail(resolved.error().message);
  std::optional<Udp::endpoint> target;
  for (const auto& e : *resolved) {
    if (e.address().is_v6()) {
      target = Udp::endpoint(e.address(), e.port());
      break;
    }
  }
  if (!target) co_return fail("Failed to resolve STUN ipv6 server address: " + server);

  auto mapped = co_await zqp_common::timeout(
      std::chrono::duration_cast<std::chrono::milliseconds>(QUERY_LIMIT).count(),
      binding_transaction(socket, *target));
  if (!mapped) co_return fail(std::string(zqp_common::ELAPSED_TEXT));
  if (!*mapped) co_return std::unexpected(mapped->error());
  const Udp::endpoint address = **mapped;
  if (!address.address().is_v6()) co_return fail("STUN server returned non-IPv6 address: " + endpoint_text(address));
  co_return StunFound{address, std::move(server)};
}

asio::awaitable<void> probe_public_ipv6_via_stun() {
  std::vector<std::string> servers;
  for (const auto& url : stun_server_urls()) {
    if (url.starts_with("stun:")) servers.push_back(url.substr(5));
  }
  const auto budget = stun_budget();
  const auto executor = co_await asio::this_coro::executor;

  // Completed queries land here; the race below visits them in list order.
  struct Race {
    explicit Race(const asio::any_io_executor& ex, std::size_t n) : wake(ex), results(n), signals(n) {}
    asio::steady_timer wake;
    std::vector<std::optional<Result<StunFound>>> results;
    std::vector<asio::cancellation_signal> signals;
    bool over = false;
  };
  auto race = std::make_shared<Race>(executor, servers.size());
  for (std::size_t i = 0; i < servers.size(); ++i) {
    asio::co_spawn(executor, query_stun_ipv6(servers[i]),
                   asio::bind_cancellation_slot(race->signals[i].slot(),
                                                [race, i](std::exception_ptr e, Result<StunFound> r) {
                                                  if (race->over) return;
                                                  race->results[i] =
                                                      e ? Result<StunFound>(fail("STUN query aborted")) : std::move(r);
                                                  race->wake.cancel();
                                                }));
  }

  const auto deadline = zqp_common::deadline_after(static_cast<std::uint64_t>(budget.count()));
  std::vector<bool> done(servers.size(), false);
  std::size_t remaining = servers.size();
  std::optional<std::string> last_error;
  std::optional<StunFound> winner;
  while (remaining > 0 && !winner) {
    bool visited = false;
    for (std::size_t i = 0; i < servers.size() && !winner; ++i) {
      if (done[i] || !race->results[i]) continue;
      visited = true;
      done[i] = true;
      --remaining;
      if (*race->results[i]) winner = std::move(**race->results[i]);
      else last_error = race->results[i]->error().message;
    }
    if (winner || remaining == 0) break;
    if (visited) continue;
    if (std::chrono::steady_clock::now() >= deadline) break;
    race->wake.expires_at(deadline);
    co_await race->wake.async_wait(use_tuple);
  }
  race->over = true;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    if (!done[i] && !race->results[i]) race->signals[i].emit(asio::cancellation_type::terminal);
  }

  if (winner) {
    store_address(winner->address);
    auto shown = winner->address;
    shown.port(0);
    zqp_common::log::debug(TARGET, "Found public IPv6 address via STUN server {}: {}", winner->server,
                           endpoint_text(shown));
  } else if (remaining == 0 && last_error) {
    zqp_common::log::error(TARGET, "Failed to get public IPv6 address: {}", *last_error);
  } else {
    zqp_common::log::warn(TARGET, "No STUN server answered for IPv6 within {}ms", budget.count());
  }
  co_return;
}

asio::awaitable<void> run_public_ipv6_probe() {
  const bool run = co_await find_public_ipv6_locally();
  if (run) co_await probe_public_ipv6_via_stun();
  co_return;
}

void probe_public_ipv6() {
  try {
    asio::io_context io(1);
    asio::co_spawn(io, run_public_ipv6_probe(), asio::detached);
    io.run();
  } catch (const std::exception& e) {
    zqp_common::log::error(TARGET, "Failed building the Runtime: {}", e.what());
  }
}

namespace detail {

void set_local_probe_destination(std::optional<Udp::endpoint> destination) {
  std::lock_guard lock(seams().mutex);
  seams().destination = destination;
}
void set_stun_budget(std::optional<std::chrono::milliseconds> budget) {
  std::lock_guard lock(seams().mutex);
  seams().budget = budget;
}
void set_probe_clock(std::function<std::chrono::steady_clock::time_point()> clock) {
  std::lock_guard lock(seams().mutex);
  seams().clock = std::move(clock);
}
void reset_public_ipv6_state() {
  std::lock_guard lock(shared().mutex);
  shared().state = {};
}

}  // namespace detail

}  // namespace libkelvoran::common

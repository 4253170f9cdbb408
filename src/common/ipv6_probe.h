// Public IPv6 probe: asks the system which IPv6 source address it would use
// towards the internet, then races the built-in STUN servers over UDP for the
// address they see. At most one probe per 60 s does network work; every
// address found goes to PUBLIC_IPV6_STATE and the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/udp.hpp>

#include "error.h"

namespace libkelvoran::common {

namespace asio = boost::asio;
using Udp = asio::ip::udp;

struct PublicIpv6State {
  std::optional<Udp::endpoint> public_addr;  // always with port 0
  std::optional<std::chrono::steady_clock::time_point> last_probe;
};
// A copy of the process-wide record.
PublicIpv6State public_ipv6_state();

// Thread body: its own single-threaded runtime, one probe, then the end.
void probe_public_ipv6();
// The probe on the caller's runtime: rate rule, local attempt, STUN stage.
asio::awaitable<void> run_public_ipv6_probe();
// Rate rule and local attempt; false when the probe is skipped.
asio::awaitable<bool> find_public_ipv6_locally();
asio::awaitable<void> probe_public_ipv6_via_stun();

struct StunFound {
  Udp::endpoint address;  // as the server reported it
  std::string server;
};
// One Binding transaction with one server ("host:port").
asio::awaitable<zqp_common::Result<StunFound>> query_stun_ipv6(std::string server);

// One Binding request (random transaction ID, our SOFTWARE attribute) and
// the reading of the datagrams that answer it.
class StunBinding {
 public:
  StunBinding();
  ~StunBinding();
  StunBinding(const StunBinding&) = delete;
  StunBinding& operator=(const StunBinding&) = delete;

  std::span<const std::uint8_t> request() const;
  // Nothing for a datagram that does not answer our request (another
  // transaction); the mapped address of a success answer; otherwise an error.
  std::optional<zqp_common::Result<Udp::endpoint>> read_answer(std::span<const std::uint8_t> datagram);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// 2000::/3, never ::, ::1 or multicast.
bool is_public_ipv6(const asio::ip::address_v6& address);

// The SOFTWARE attribute of our Binding requests.
inline constexpr const char* STUN_SOFTWARE = "Qexa Remote Support";

namespace detail {
// Test seams. Empty optionals restore the built-in values.
void set_local_probe_destination(std::optional<Udp::endpoint> destination);
void set_stun_budget(std::optional<std::chrono::milliseconds> budget);
void set_probe_clock(std::function<std::chrono::steady_clock::time_point()> clock);
void reset_public_ipv6_state();
}  // namespace detail

}  // namespace libkelvoran::common

// The allow-websocket watcher: when the transport mode (plain TCP versus a
// proxy or WebSocket) changes, it starts the public-IPv6 probe and the NAT
// test. The NAT test connects from one local port to the rendezvous port and
// the port below it, compares the source ports the server saw, and stores
// the NAT type; with a proxy or WebSocket in use the type is SYMMETRIC.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "error.h"

namespace libkelvoran::common {

namespace asio = boost::asio;

inline constexpr std::uint64_t NAT_TEST_CONNECT_TIMEOUT_MS = 18000;

// Plain TCP: no proxy in force and "allow-websocket" not exactly "Y".
bool plain_tcp_in_use();
void watch_allow_websocket(bool was_plain_tcp);
// Starts the IPv6 probe and the NAT test, each on a detached thread.
void spawn_network_tests();
// Body of the NAT-test thread; returns at once while another one works.
void run_nat_test();
// One test: true when the NAT type was determined and stored.
asio::awaitable<zqp_common::Result<bool>> test_nat_type();

// 1, 3, 7, ... 255, then 300 for ever: min(2 * previous + 1, 300).
std::chrono::seconds next_retry_delay(std::chrono::seconds previous);

std::string_view nat_type_name(std::int32_t nat_type);

// How the NAT test fetches the proxy and "allow-websocket" from the user's
// main IPC channel (storing them locally); the service installs
// `ipc::get_socks_ws_async` here at start-up. Empty: nothing is fetched.
void set_socks_ws_fetcher(std::function<asio::awaitable<void>()> fetcher);

namespace detail {
// Test seams. Empty functions restore the defaults: a detached std::thread,
// a real sleep.
void set_thread_starter(std::function<void(std::string_view name, std::function<void()> body)> starter);
void set_retry_sleep(std::function<void(std::chrono::seconds)> sleep);
bool nat_test_running();
// Every single-threaded runtime of the NAT test fails to build with this text.
void fail_runtime_build(std::optional<std::string> error);
}  // namespace detail

}  // namespace libkelvoran::common

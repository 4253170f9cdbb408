// Server latency test: one pass opens a connection to every configured
// rendezvous server at once, records each duration (or -1) with
// `config::record_server_latency`, which keeps the fastest reachable server
// as the stored one, and empties the table when the pass ends. Passes are
// single-flight: a request while one runs joins it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "error.h"

namespace libkelvoran::common {

namespace asio = boost::asio;

inline constexpr std::size_t MIN_SERVERS_FOR_LATENCY_TEST = 2;
inline constexpr std::int32_t LATENCY_DEFAULT_PORT = 21116;
inline constexpr std::uint64_t LATENCY_CONNECT_TIMEOUT_MS = 18000;

// Starts a pass on a detached thread unless one is running. A thread that
// cannot be started is logged and the request dropped.
void start_latency_test();
// Thread body: its own single-threaded runtime, one pass. Returns at once
// when another pass is running.
void test_rendezvous_servers();
// One pass on the caller's runtime (no single-flight check).
asio::awaitable<void> run_latency_pass();
// Measures one server and records the result exactly once.
asio::awaitable<void> measure_server_latency(std::string server);

namespace detail {
// Test seams: where measurements go (default `config::record_server_latency`)
// and how a thread is started (default a detached std::thread).
void set_latency_recorder(std::function<void(const std::string&, std::int64_t)> recorder);
void set_latency_thread_starter(std::function<void(std::function<void()>)> starter);
bool latency_pass_running();
}  // namespace detail

}  // namespace libkelvoran::common

// The IPC server of one channel: listener, admission of every accepted peer,
// one task per admitted connection, and the protected-channel gate of
// "_service" in front of the message handler.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "ipc/connection.h"

namespace zqp_common::config {
class LogThrottle;
}

namespace libkelvoran::ipc {

// Blocks on a runtime of one worker per core; returns only with the error
// that stopped the accept loop. `on_serving` runs once the channel is this
// instance's and listens (never when another instance holds it).
Result<void> start(const std::string& postfix, std::function<void()> on_serving = {});

// `on_listening` is told once whether the listener came up.
asio::awaitable<Result<void>> accept_loop(std::string postfix,
                                          std::function<void(const Result<void>&)> on_listening = {});
asio::awaitable<void> handle_connection(Connection conn, std::string postfix);

std::optional<uint32_t> peer_credentials(Connection& conn);

namespace unix_credentials {
// A non-root `SyncConfig` sender must be the server of its user's main channel.
asio::awaitable<Result<void>> verify_sync_client(Connection& conn);
}  // namespace unix_credentials

// Largest frame the protected channel "_service" takes: the largest
// configuration push (about 1 MiB: 128 trusted-device grants, the legacy
// list and the options) with a margin of four.
inline constexpr std::size_t SERVICE_FRAME_MAX = 4 * 1024 * 1024;

namespace detail {
// How long a begun frame on "_service" may take to arrive whole (10 s;
// tests shorten it).
void set_partial_frame_limit(std::chrono::milliseconds limit);
// The clock of the server's log throttles (tests); nullptr restores uptime.
// Every throttle starts afresh on the new clock.
void set_throttle_clock(std::chrono::nanoseconds (*clock)());
// A process-wide log throttle of the channel, on that clock.
zqp_common::config::LogThrottle& new_throttle(std::chrono::seconds period);
// That clock's reading.
std::chrono::nanoseconds throttle_now();
// How often a server checks that its socket's path still leads to it
// (5 s; tests shorten it).
void set_socket_check_interval(std::chrono::milliseconds interval);
}  // namespace detail

// A server running on worker threads of its own until destroyed (tests,
// benchmarks and tools that serve a channel beside other work).
class ServerHandle {
 public:
  static Result<std::unique_ptr<ServerHandle>> launch(std::string postfix, unsigned threads = 0);
  ~ServerHandle();
  ServerHandle(const ServerHandle&) = delete;

 private:
  ServerHandle() = default;
  asio::io_context ctx_;
  std::vector<std::thread> threads_;
};

}  // namespace libkelvoran::ipc

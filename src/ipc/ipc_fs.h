// The socket folder and listener of one IPC channel: safe folder ownership
// and mode checked through a descriptor opened without following links, the
// instance lock, the live-server probe, stale-entry clean-up, bind, socket
// mode and pid file, and the repair of changed modes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "error.h"

namespace libkelvoran::ipc::ipc_fs {

namespace asio = boost::asio;
using zqp_common::Result;
using Listener = asio::local::stream_protocol::acceptor;

// The lock file "ipc" + postfix + ".lock" in the socket folder, held with
// flock by the server of the channel while it serves: a second instance
// finds it held and leaves the live socket and its folder alone.
class ChannelLock {
 public:
  ChannelLock() = default;
  ~ChannelLock();
  ChannelLock(const ChannelLock&) = delete;
  ChannelLock& operator=(const ChannelLock&) = delete;
  // Held, and still the file at `name` in the folder open as `dir_fd`.
  bool holds(int dir_fd, const std::string& name) const;
  // Fails when another holder has it.
  Result<void> take(int dir_fd, const std::string& dir, const std::string& name);

 private:
  int fd_ = -1;
};

// The listener of the channel; `lock` is taken first (or kept when it still
// holds the folder's lock file) and is to live as long as the server does.
asio::awaitable<Result<Listener>> new_listener(std::string postfix, ChannelLock& lock);
// Sets the folder's and the socket's modes back to what the channel needs
// when someone changed them (a careless chmod), then removes what others
// planted in the folder meanwhile and writes the pid file again when it was
// replaced; logs what it repaired.
void repair_modes(const std::string& postfix);
// True when a live server answers on the channel; never fails.
asio::awaitable<bool> probe_running_server(std::string postfix);
// Removes one entry of the folder open as `dir_fd` (a directory with
// everything below it), never following links.
Result<void> clear_parent_entry(int dir_fd, std::string_view dir, std::string_view name);

// The number in a pid file's first bytes: surrounding whitespace trimmed,
// an optional "+", decimal digits; nothing for anything else.
std::optional<uint64_t> parse_pid_text(std::string_view bytes);

// Name of a running process from the process table, if it exists.
std::optional<std::string> process_name(int pid);

}  // namespace libkelvoran::ipc::ipc_fs

// The socket folder and listener of one IPC channel: safe folder ownership
// and mode checked through a descriptor opened without following links, the
// live-server probe, stale-entry clean-up, bind, socket mode and pid file.
#pragma once

#include "error.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace libkelvoran::ipc::ipc_fs {

namespace asio = boost::asio;
using zqp_common::Result;
using Listener = asio::local::stream_protocol::acceptor;

asio::awaitable<Result<Listener>> new_listener(std::string postfix);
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

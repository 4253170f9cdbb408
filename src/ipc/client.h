// Client side of the local IPC: connecting to a channel's socket within a
// time limit. For "_service" the server must be root.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ipc/connection.h"

namespace libkelvoran::ipc {

// The error of a connect whose server stayed alive but took no new
// connection within the time limit (its listen queue was full throughout).
inline constexpr std::string_view BUSY_TEXT = "the service is busy: its queue of waiting connections stayed full";

// Fails at once for a bad path or a refused connect, with "deadline has
// elapsed" when the connect does not complete in time. A full listen queue
// is tried again until the time is up, then fails with BUSY_TEXT.
asio::awaitable<Result<Connection>> connect_with_timeout(std::string path, std::uint64_t ms);
// The channel of `postfix` for this process's effective uid; "_service" goes
// through `verify_service_peer`.
asio::awaitable<Result<Connection>> connect(std::uint64_t ms, std::string postfix);
asio::awaitable<Result<Connection>> verify_service_peer(std::uint64_t ms);

// The effective uid of the peer of a connected socket, if it can be read.
std::optional<uint32_t> peer_uid(int fd);
// The pid of the peer; present only when read and greater than 0.
std::optional<int32_t> peer_pid(int fd);

}  // namespace libkelvoran::ipc

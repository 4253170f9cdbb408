// One-request queries to other IPC servers: proxy and options from our own
// main channel (mirrored locally, local values as fallback), and whether any
// graphical user's server has active connections.
#pragma once

#include <filesystem>
#include <optional>

#include "config/config2.h"
#include "ipc/connection.h"
#include "ipc/socks_messages.h"

namespace libkelvoran::ipc {

// Never fail: every problem gives the local values.
asio::awaitable<SocksWsPair> get_socks_ws_async();
asio::awaitable<zqp_common::config::OptionMap> get_options_async();
// True when no graphical user's server has active connections.
asio::awaitable<Result<bool>> query_user_active_connections();
bool direct_transport_enabled();

// The installed main executable a user's main channel must be served by.
std::filesystem::path main_executable_path();
// Test seam: another expected main executable (nullopt: the installed one).
void set_main_executable_path(std::optional<std::filesystem::path> path);

}  // namespace libkelvoran::ipc

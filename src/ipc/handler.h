// The IPC message handler: one branch per handled `Data` variant, at most one
// reply on the connection that carried the message. In `service` only the
// configuration push reaches it (the protected-channel gate); the other
// branches serve a user's main channel.
#pragma once

#include "ipc/connection.h"

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace libkelvoran::ipc {

asio::awaitable<void> handle(Data data, Connection& conn);

// Pool for configuration and trusted-device work; the handler waits on it.
asio::thread_pool& blocking_pool();

// Set by the main executable's server while a deployment waits for its
// restart; `Deployed` clears it before restarting the rendezvous mediator.
std::atomic<bool>& deploy_pending();

// Removes "reg_recovery", which never leaves the process.
void strip_reg_recovery(zqp_common::config::OptionMap& options);

// The value of "privacy-mode-impl-key" in a new options map.
std::optional<std::string> find_privacy_mode_impl_key(const zqp_common::config::OptionMap& options);

// Whether storing `candidate` counts as a change of the permanent password.
bool check_permanent_password(const std::string& candidate);

// Largest known rendezvous-server latency, 0 when none is known.
std::int64_t online_state();

// Sessions counted by `ControllingSessionCount`.
std::uint64_t controlling_session_count();
bool has_no_active_connections();

}  // namespace libkelvoran::ipc

namespace libkelvoran::platform::macos {
// Login name of the effective user, "Unknown" when it cannot be read.
std::string current_username();
}  // namespace libkelvoran::platform::macos

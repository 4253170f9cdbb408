// Restart signals of the rendezvous mediator: flags and a wake-up that its
// long-running tasks poll. Raised when network-relevant options change.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace libkelvoran::rendezvous_mediator {

std::atomic<bool>& mediator_should_exit();
std::atomic<bool>& mediator_manual_restart();

// Blocks until the next `restart` after the call began.
void wait_for_restart();
// Number of restarts so far (for waiters and tests).
std::uint64_t restart_count();

// Raises both flags, wakes every waiter and logs "server restart".
void restart();

}  // namespace libkelvoran::rendezvous_mediator

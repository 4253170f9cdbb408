#include "rendezvous_mediator/restart_signals.h"

#include "log.h"

namespace libkelvoran::rendezvous_mediator {

namespace {
struct Notify {
  std::mutex mutex;
  std::condition_variable cv;
  std::uint64_t generation = 0;
};
Notify& notify() {
  static auto* n = new Notify;
  return *n;
}
}  // namespace

std::atomic<bool>& mediator_should_exit() {
  static auto* f = new std::atomic<bool>(false);
  return *f;
}
std::atomic<bool>& mediator_manual_restart() {
  static auto* f = new std::atomic<bool>(false);
  return *f;
}

void wait_for_restart() {
  auto& n = notify();
  std::unique_lock lock(n.mutex);
  const auto seen = n.generation;
  n.cv.wait(lock, [&] { return n.generation != seen; });
}

std::uint64_t restart_count() {
  auto& n = notify();
  std::lock_guard lock(n.mutex);
  return n.generation;
}

void restart() {
  mediator_should_exit().store(true, std::memory_order_release);
  mediator_manual_restart().store(true, std::memory_order_release);
  {
    auto& n = notify();
    std::lock_guard lock(n.mutex);
    ++n.generation;
  }
  notify().cv.notify_all();
  zqp_common::log::info("libkelvoran::rendezvous_mediator", "server restart");
}

}  // namespace libkelvoran::rendezvous_mediator

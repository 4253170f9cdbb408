// The IPC message handler: one branch per handled `Data` variant, at most one
// reply on the connection that carried the message. In `service` only the
// configuration push reaches it (the protected-channel gate); the other
// branches serve a user's main channel.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ipc/connection.h"

namespace libkelvoran::ipc {

asio::awaitable<void> handle(Data data, Connection& conn);

// Pool for configuration and trusted-device work; the handler waits on it.
asio::thread_pool& blocking_pool();

namespace detail {
// The blocking-pool tasks whose result goes back to one execution context.
// After a task has run, the pool thread still posts the result to the
// context and then drops the work it counts there; destroying the context
// in between would free what that thread is using. As a service of the
// context this is shut down before the context's own scheduler (services
// go newest first) and waits there until no task is left.
class PoolHandBacks : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit PoolHandBacks(asio::execution_context& owner) : service(owner) {}

  // Counts one task from its spawn until the token is destroyed.
  class Token {
   public:
    explicit Token(PoolHandBacks& owner) : owner_(&owner) { owner.add(); }
    Token(Token&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Token& operator=(Token&&) = delete;
    ~Token() {
      if (owner_) owner_->remove();
    }

   private:
    PoolHandBacks* owner_;
  };

 private:
  void add();
  void remove();
  void shutdown() override;

  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t in_flight_ = 0;
};

// What the pool runs: the task, and the token, declared first so that it
// is released last.
template <class F>
struct HandedBackTask {
  PoolHandBacks::Token token;
  F task;
  auto operator()() { return task(); }
};
}  // namespace detail

// Runs `task()` (an awaitable) on the blocking pool and resumes on the
// caller's executor. The caller's execution context is not destroyed until
// the pool has handed the result back and let go of the context: the token
// travels inside the spawned function, which the pool destroys only after
// the hand-back and its own executor copies.
template <class F>
std::invoke_result_t<F&> on_blocking_pool(F task) {
  const auto executor = co_await asio::this_coro::executor;
  auto& hand_backs = asio::use_service<detail::PoolHandBacks>(asio::query(executor, asio::execution::context));
  detail::HandedBackTask<F> spawned{detail::PoolHandBacks::Token(hand_backs), std::move(task)};
  // Named: GCC 12 destroys temporaries of a co_await full-expression twice.
  auto done = asio::co_spawn(blocking_pool(), std::move(spawned), asio::use_awaitable);
  co_return co_await std::move(done);
}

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

// A value behind a reader-writer lock: the shape of every process-wide record.
#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace zqp_common {

template <class T>
class RwLocked {
 public:
  RwLocked() = default;
  explicit RwLocked(T value) : value_(std::move(value)) {}
  RwLocked(const RwLocked&) = delete;
  RwLocked& operator=(const RwLocked&) = delete;

  // A copy taken under the read lock.
  T get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }

  template <class F>
  decltype(auto) read(F&& f) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(f)(static_cast<const T&>(value_));
  }

  // `f` under the read lock if it is free now, otherwise nothing: for callers
  // that must not wait behind a writer (a writer may be storing to disk).
  template <class F>
  auto try_read(F&& f) const -> std::optional<std::invoke_result_t<F, const T&>> {
    std::shared_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return std::forward<F>(f)(static_cast<const T&>(value_));
  }

  template <class F>
  decltype(auto) write(F&& f) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(f)(value_);
  }

  void set(T value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }

  // For callers that must hold the lock across several steps.
  std::shared_mutex& mutex() const { return mutex_; }
  T& unlocked() { return value_; }
  const T& unlocked() const { return value_; }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

}  // namespace zqp_common

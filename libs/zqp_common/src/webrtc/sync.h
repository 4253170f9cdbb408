// Waiting primitives of the WebRTC transport that any thread may wake: a
// wake-up list, the session status cell, a closable semaphore and a queue of
// texts. Waits are cancellable, so they compose with `timeout`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "error.h"

namespace zqp_common::webrtc {

namespace asio = boost::asio;

// Waiters registered under the owner's lock; notify_all wakes each once.
class WakeList {
 public:
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  // Call with the owner's lock held, then await `wait` after releasing it.
  std::shared_ptr<Channel> subscribe(const asio::any_io_executor& executor);
  void notify_all();  // with the owner's lock held

 private:
  // Weak: a waiter that gave up (or whose runtime went) is simply skipped.
  std::vector<std::weak_ptr<Channel>> waiters_;
};

// Suspends until the channel is woken; false when the wait was cancelled.
asio::awaitable<bool> wait(std::shared_ptr<WakeList::Channel> channel);

struct Pending {
  bool operator==(const Pending&) const = default;
};
struct Open {
  bool operator==(const Open&) const = default;
};
struct Closed {
  std::string reason;
  bool operator==(const Closed&) const = default;
};
using SessionStatus = std::variant<Pending, Open, Closed>;

// A single value with a version; one writer side, any number of readers.
class StatusCell {
 public:
  SessionStatus get() const;
  void set(SessionStatus value);   // bumps the version and wakes every reader
  void writer_gone();              // waiting readers then fail
  // Waits until the version moves past `seen`; false when the writer is gone
  // (or the wait was cancelled).
  asio::awaitable<bool> changed(uint64_t seen);
  uint64_t version() const;

 private:
  mutable std::mutex mutex_;
  SessionStatus value_ = Pending{};
  uint64_t version_ = 0;
  bool writer_alive_ = true;
  WakeList wake_;
};

// The writer side: dropping the last reference tells the readers.
class StatusWriter {
 public:
  explicit StatusWriter(std::shared_ptr<StatusCell> cell) : cell_(std::move(cell)) {}
  ~StatusWriter() { cell_->writer_gone(); }
  StatusWriter(const StatusWriter&) = delete;
  StatusWriter& operator=(const StatusWriter&) = delete;
  void set(SessionStatus value) { cell_->set(std::move(value)); }

 private:
  std::shared_ptr<StatusCell> cell_;
};

// A counting semaphore that can be closed with an error text.
class Semaphore {
 public:
  explicit Semaphore(size_t permits) : permits_(permits) {}
  // Takes one permit; the error is the close text once closed.
  asio::awaitable<Result<void>> acquire();
  void release(size_t permits = 1);
  void close(std::string error);
  size_t available() const;

 private:
  mutable std::mutex mutex_;
  size_t permits_;
  std::optional<std::string> closed_;
  WakeList wake_;
};

// A held permit, handed back when released.
class Permit {
 public:
  Permit() = default;
  explicit Permit(std::shared_ptr<Semaphore> semaphore) : semaphore_(std::move(semaphore)) {}
  Permit(Permit&& other) noexcept : semaphore_(std::move(other.semaphore_)) {}
  Permit& operator=(Permit&& other) noexcept {
    reset();
    semaphore_ = std::move(other.semaphore_);
    return *this;
  }
  ~Permit() { reset(); }
  void reset() {
    if (auto s = std::move(semaphore_)) s->release();
  }

 private:
  std::shared_ptr<Semaphore> semaphore_;
};

// First-in first-out queue of messages (texts or bytes), closed by its
// sender. With a byte bound, a message that would take the queued bytes past
// it is refused and closes the queue as overrun: the reader gets what was
// queued before, then the end, and `overrun` tells why.
class MessageQueue {
 public:
  MessageQueue() = default;
  explicit MessageQueue(size_t max_bytes) : max_bytes_(max_bytes) {}
  // False when the message was refused (the queue was closed or overran).
  bool push(std::string text);
  void close();
  bool closed() const;
  bool overrun() const;
  size_t queued_bytes() const;
  std::optional<std::string> try_next();
  // The next text, or nothing once the queue is closed and drained.
  asio::awaitable<std::optional<std::string>> next();

 private:
  std::optional<std::string> pop();  // with the lock held

  mutable std::mutex mutex_;
  std::deque<std::string> items_;
  size_t bytes_ = 0;
  size_t max_bytes_ = SIZE_MAX;
  bool closed_ = false;
  bool overrun_ = false;
  WakeList wake_;
};

}  // namespace zqp_common::webrtc

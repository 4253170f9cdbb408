// Scheduler: the timer seam of one window engine. Every delay of the shell
// (toasts, count-downs, sub-menu delays, polls, request limits) runs through
// it, so tests drive them in virtual time. QtScheduler runs on the window's
// UI thread with QTimer; VirtualScheduler runs due callbacks on advance().
// A scheduler that goes drops its pending callbacks unrun; a coroutine
// sleeping on it then ends with WaitGone (generated_bridge/wait_gone.h).
#pragma once

#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "generated_bridge/wait_gone.h"

class QObject;
class QTimer;

namespace ui {

using TimerId = uint64_t;

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Runs fn once, ms milliseconds from now; 0 is never a valid id.
  virtual TimerId after(int64_t ms, std::function<void()> fn) = 0;
  // Cancelling an id that already ran or is unknown does nothing.
  virtual void cancel(TimerId id) = 0;
  virtual int64_t nowMs() const = 0;
};

class QtScheduler final : public Scheduler {
 public:
  QtScheduler();
  ~QtScheduler() override;
  TimerId after(int64_t ms, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  int64_t nowMs() const override;

  // Timers made so far (each is used again once it fired or was cancelled).
  size_t timersMade() const { return _slots.size(); }

 private:
  // One kept single-shot timer and what it runs while it is pending. An id
  // carries its slot's index in its low bits: finding it takes no search.
  struct Slot {
    QTimer* timer = nullptr;
    TimerId id = 0;  // 0 while free
    std::function<void()> fn;
  };
  static constexpr int kSlotBits = 20;
  void fire(size_t index);
  std::unique_ptr<QObject> _owner;
  std::vector<Slot> _slots;
  std::vector<size_t> _free;
  TimerId _next = 1;
  bool _closing = false;
};

class VirtualScheduler final : public Scheduler {
 public:
  ~VirtualScheduler() override;
  TimerId after(int64_t ms, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  int64_t nowMs() const override { return _now; }
  // Moves the clock forward, running each due callback at its own time.
  void advance(int64_t ms);
  size_t pending() const { return _queue.size(); }
  // When the earliest pending callback is due; -1 when none is.
  int64_t nextDue() const { return _queue.empty() ? -1 : _queue.begin()->first.at; }

 private:
  struct Due {
    int64_t at;
    TimerId id;
    bool operator<(const Due& o) const { return at != o.at ? at < o.at : id < o.id; }
  };
  std::map<Due, std::function<void()>> _queue;
  std::map<TimerId, int64_t> _dueOf;
  int64_t _now = 0;
  TimerId _next = 1;
};

// A scheduler whose clock can be swapped for another (a test's virtual
// clock) before anything is scheduled on it; holders keep their reference.
// Swapping drops what the old clock still had pending: the engine swaps in
// a fresh clock when it closes, so its sleeps end before its windows go.
class SwappableScheduler final : public Scheduler {
 public:
  explicit SwappableScheduler(std::unique_ptr<Scheduler> impl) : _impl(std::move(impl)) {}
  TimerId after(int64_t ms, std::function<void()> fn) override { return _impl->after(ms, std::move(fn)); }
  void cancel(TimerId id) override { _impl->cancel(id); }
  int64_t nowMs() const override { return _impl->nowMs(); }
  void swap(std::unique_ptr<Scheduler> impl) { _impl = std::move(impl); }

 private:
  std::unique_ptr<Scheduler> _impl;
};

// A timer owned by an object: cancelled when replaced or destroyed.
class ScopedTimer {
 public:
  explicit ScopedTimer(Scheduler& s) : _s(&s) {}
  ~ScopedTimer() { cancel(); }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;
  void start(int64_t ms, std::function<void()> fn);
  void cancel();
  bool active() const { return _id != 0; }

 private:
  Scheduler* _s;
  TimerId _id = 0;
};

// co_await sleepFor(scheduler, ms): resumes the coroutine on the scheduler;
// throws WaitGone when the scheduler goes first.
struct SleepAwaitable {
  Scheduler& scheduler;
  int64_t ms;
  bool gone = false;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) { scheduler.after(ms, WaitResume(h, &gone)); }
  void await_resume() const {
    if (gone) throw WaitGone{};
  }
};
inline SleepAwaitable sleepFor(Scheduler& s, int64_t ms) { return {s, ms}; }

}  // namespace ui

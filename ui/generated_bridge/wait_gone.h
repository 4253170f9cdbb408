// The end of a wait whose source goes first.
//
// A coroutine suspended on a timer of a scheduler or on a reply of the core
// must not outlive the window that owns that source: when the scheduler or
// the engine goes (or the reply can no longer come), the coroutine is
// resumed with WaitGone thrown out of its co_await. The exception unwinds it
// and every task awaiting it, so their frames are freed and none of their
// code after the wait runs. WaitGone is not a std::exception on purpose: a
// `catch (const std::exception&)` lets it through, and a `catch (...)` in a
// coroutine rethrows it first (`catch (const WaitGone&) { throw; }`).
#pragma once

#include <coroutine>
#include <memory>
#include <utility>

namespace ui {

struct WaitGone {};

// Resumes one suspended coroutine exactly once: run() when its wait is
// over, or, when the last copy is dropped without run() (its timer or its
// engine went), into WaitGone by setting *gone first. Copies share one
// state, so it fits a std::function.
class WaitResume {
 public:
  WaitResume(std::coroutine_handle<> h, bool* gone) : _s(std::make_shared<State>(h, gone)) {}
  void operator()() const { _s->run(); }

 private:
  struct State {
    State(std::coroutine_handle<> h, bool* gone) : handle(h), gone(gone) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
      if (!handle) return;
      *gone = true;
      std::exchange(handle, nullptr).resume();
    }
    void run() {
      if (handle) std::exchange(handle, nullptr).resume();
    }
    std::coroutine_handle<> handle;
    bool* gone;
  };
  std::shared_ptr<State> _s;
};

}  // namespace ui
